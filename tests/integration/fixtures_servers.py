"""Real servers on 127.0.0.1 for the integration tests, as pytest fixtures.

conftest.py star-imports this module, so every fixture and helper below is
available to every test. All servers bind 127.0.0.1 on a free port, start in
well under a second and are stopped by the fixture's finalizer even when the
test fails (and by an atexit hook if the run is interrupted). What each
server can do is documented in its own module under tests/servers.

    http_server, https_server   HttpTestServer (http_server.py); https on
                                localhost with the test CA's certificate
    make_http_server(tls=False, **kwargs)   a further one; a script or
                                handler that raised fails the test
    nginx_server, make_nginx(tls=True, **kwargs)   NginxServer (nginx.py)
    large_file(size, seed=0)    (path, md5) of a reproducible data file
    ftp_server, ftp_server_no_active, make_ftp_server(**options)
                                FtpTestServer (ftp_server.py)
    vsftpd_server               Vsftpd (vsftpd.py)
    proxy_server                TinyProxy (proxy.py)
    set_wine_proxy(prefix, "127.0.0.1:PORT", enable=True)   the per-user
                                proxy that WinINet's preconfigured access reads
    test_ca, get_test_ca()      TestCA (tls_ca.py)
    trust_test_ca(prefix, cert=None)   the prefix trusts the test CA
    wintool(name), run_wintool(prefix, name, *args)   our small Windows
                                test programs (tests/wintools)
    metalink_document(...), METALINK_TYPE   metalink.py
    unused_port()               a port where nothing listens
    virtual_content(start, length)   bytes of http_server's virtual bodies
"""
import os
import warnings

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))

from tests.harness.builds import build_dir  # noqa: E402
from tests.servers.common import file_cache, free_port  # noqa: E402

with warnings.catch_warnings():
    # pyftpdlib imports asyncore, asynchat, crypt and spwd, all deprecated.
    warnings.simplefilter("ignore", DeprecationWarning)
    from tests.servers.ftp_server import FtpTestServer  # noqa: E402
from tests.servers.http_server import HttpTestServer, virtual_content  # noqa: E402
from tests.servers.metalink import METALINK_TYPE, metalink_document  # noqa: E402
from tests.servers.nginx import NginxServer  # noqa: E402
from tests.servers.proxy import TinyProxy  # noqa: E402
from tests.servers.tls_ca import TestCA  # noqa: E402
from tests.servers.vsftpd import Vsftpd  # noqa: E402

__all__ = [
    "http_server", "https_server", "make_http_server",
    "nginx_server", "make_nginx", "large_file",
    "test_ca", "trust_test_ca", "wintool", "run_wintool", "get_test_ca",
    "proxy_server", "set_wine_proxy",
    "ftp_server", "ftp_server_no_active", "make_ftp_server", "vsftpd_server",
    "metalink_document", "METALINK_TYPE", "unused_port", "virtual_content",
]

_ca = None
_ca_dir = None


def get_test_ca():
    """The session's test CA (made on first use, about 0.3 s)."""
    global _ca, _ca_dir
    if _ca is None:
        import tempfile
        _ca_dir = tempfile.mkdtemp(prefix="qb-test-ca-")
        _ca = TestCA.create(_ca_dir)
    return _ca


def _drop_test_ca():
    global _ca, _ca_dir
    import shutil
    if _ca_dir:
        shutil.rmtree(_ca_dir, ignore_errors=True)
    _ca = _ca_dir = None


@pytest.fixture(scope="session")
def test_ca():
    yield get_test_ca()
    _drop_test_ca()


@pytest.fixture(scope="session")
def large_file():
    yield file_cache.get
    file_cache.drop()


def unused_port():
    """A port on 127.0.0.1 with no listener (it was free a moment ago)."""
    return free_port()


# -- scriptable HTTP -------------------------------------------------------------

def _server_factory(create, check=None):
    """The body of a make_* fixture: yields make(*args, **kwargs), which
    creates a server with create(), starts it and returns it. At teardown
    every server made is stopped (also one whose start failed), then
    check(servers) runs."""
    made = []

    def make(*args, **kwargs):
        server = create(*args, **kwargs)
        made.append(server)
        return server.start()

    yield make
    for server in made:
        server.stop()
    if check:
        check(made)


def _create_http_server(tls=False, **kwargs):
    if tls:
        kwargs.setdefault("ssl_context", get_test_ca().server_context())
        kwargs.setdefault("url_host", "localhost")
    return HttpTestServer(**kwargs)


def _fail_on_script_errors(servers):
    errors = [e for server in servers for e in server.errors]
    if errors:
        pytest.fail("the test's HTTP script raised:\n" + "\n".join(errors), pytrace=False)


@pytest.fixture
def make_http_server():
    yield from _server_factory(_create_http_server, _fail_on_script_errors)


@pytest.fixture
def http_server(make_http_server):
    return make_http_server()


@pytest.fixture
def https_server(make_http_server, test_ca):
    return make_http_server(tls=True)


# -- nginx ------------------------------------------------------------------------

@pytest.fixture
def make_nginx(test_ca):
    yield from _server_factory(
        lambda tls=True, **kwargs: NginxServer(tls=test_ca if tls else None, **kwargs))


@pytest.fixture
def nginx_server(make_nginx):
    return make_nginx()


# -- Windows-side helpers -----------------------------------------------------------

def wintool(name):
    """Path of one of our small Windows test programs; a missing build is an
    error, not a skip."""
    path = os.path.join(build_dir(), "win32", "tests", "wintools", name + ".exe")
    assert os.path.exists(path), "%s is missing: run scripts/build" % path
    return path


def trust_test_ca(prefix, cert=None):
    """Makes `prefix` (a wine.WinePrefix) trust the test CA, or `cert`."""
    cert = cert or get_test_ca().ca_pem
    r = run_wintool(prefix, "addca", prefix.windows_path(cert))
    if r.returncode != 0:
        raise RuntimeError("addca failed (%d): %s %s" % (r.returncode, r.stdout, r.stderr))
    return r


def run_wintool(prefix, name, *args, timeout=60):
    """Runs one of our Windows test programs in `prefix`; returns a
    CompletedProcess with text stdout/stderr. Output goes through files, not
    pipes: the Wine services that the first program of a prefix starts
    inherit its handles and would hold a pipe open long after it exits."""
    import subprocess
    import tempfile
    exe = wintool(name)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        r = prefix.run(exe, *args, timeout=timeout, capture_output=False,
                       stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        out.seek(0)
        err.seek(0)
        r.stdout = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
        r.stderr = err.read().decode("utf-8", "replace").replace("\r\n", "\n")
    return r


# -- proxy ----------------------------------------------------------------------------

@pytest.fixture
def proxy_server():
    proxy = TinyProxy().start()
    yield proxy
    proxy.stop()


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


def set_wine_proxy(prefix, server, enable=True):
    """Sets the per-user proxy that WinINet's preconfigured access reads."""
    prefix.reg_add(INTERNET_SETTINGS, "ProxyEnable", "REG_DWORD", 1 if enable else 0)
    prefix.reg_add(INTERNET_SETTINGS, "ProxyServer", "REG_SZ", server)


# -- FTP ------------------------------------------------------------------------------

@pytest.fixture
def make_ftp_server():
    yield from _server_factory(FtpTestServer)


@pytest.fixture
def ftp_server(make_ftp_server):
    return make_ftp_server()


@pytest.fixture
def ftp_server_no_active(make_ftp_server):
    return make_ftp_server(refuse_active=True)


@pytest.fixture
def vsftpd_server():
    server = Vsftpd().start()
    yield server
    server.stop()
