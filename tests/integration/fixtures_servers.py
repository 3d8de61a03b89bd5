"""Real servers on 127.0.0.1 for the integration tests, as pytest fixtures.

conftest.py star-imports this module, so every fixture and helper below is
available to every test. All servers bind 127.0.0.1 on a free port, start in
well under a second and are stopped by the fixture's finalizer even when the
test fails (and by an atexit hook if the run is interrupted).

HTTP, scriptable (tests/servers/http_server.py; the full list of behaviour
keywords is in that module's docstring):
    http_server                 HttpTestServer on http://127.0.0.1:PORT
        .url(path)              -> "http://127.0.0.1:PORT/path"
        .route(path, **behaviour) -> url; e.g. body=, body_file=,
                                virtual_size= (computed body of any size, e.g.
                                5 GiB; virtual_content(start, length) gives
                                its bytes), status=, ranges=True,
                                content_length=None|int|"abc", chunked=True,
                                gzip=True, rate=, delay=, cut_after=,
                                version="HTTP/1.0", location=, last_modified=,
                                content_disposition=, content_type=, headers=,
                                keep_alive=, raw=, drop=, script=[...], handler=
        .requests               [Request]: .request_line, .header_lines (raw,
                                in order), .headers [(name, value)],
                                .header(name), .method, .target, .path, .query,
                                .version, .body, .connection (serial of the
                                TCP connection), .status, .body_bytes_sent,
                                .completed
        .requests_for(path), .wait_for_requests(n, timeout, path=None),
        .clear_requests(), .max_concurrent (most connections open at once),
        .connections (count accepted), .port, .errors (tracebacks of
                                scripts/handlers that raised; a non-empty
                                list fails the test at teardown)
    https_server                the same over TLS with the test CA's
                                certificate; .url() gives https://localhost:PORT/
    make_http_server(tls=False, **kwargs) -> a further started HttpTestServer
                                (kwargs: root=DIR for static files with ranges)

nginx (tests/servers/nginx.py):
    nginx_server                NginxServer, HTTP and HTTPS listeners
        .url(name), .https_url(name)  (https on localhost)
        .add_file(name, data) -> url
        .add_large_file(name, size, seed=0) -> (url, md5); the content is
                                reproducible pseudo-random, made once per
                                session (300 MB in about 1.5 s)
        .path(name), .root, .port, .https_port
        .access_log() -> [{"request", "status", "bytes", "range",
                          "user_agent", "via", "connection",
                          "connection_requests", "request_time"}]
        .error_log()
    make_nginx(tls=True, limit_rate=None, workers=2) -> a further NginxServer
                                (limit_rate: nginx syntax, e.g. "200k")
    large_file(size, seed=0) -> (path, md5)   session-cached data file

Other:
    unused_port() -> a port on 127.0.0.1 where nothing listens (connection
                                refused; for "server down" cases)

Metalink (tests/servers/metalink.py):
    metalink_document([(name, [(type, url), ...]), ...], size=None, pretty=True,
                      comment=None, root="metalink") -> bytes of a version 3
                                document; serve with content_type=METALINK_TYPE
                                ("application/metalink+xml")

TLS:
    test_ca                     TestCA (session): .ca_pem, .ca_der, .cert_pem,
                                .key_pem, .server_context(), .client_context()
    run_wintool(prefix, name, *args, timeout=60) -> CompletedProcess with
                                text .stdout/.stderr (through files: see its
                                docstring for the pipe pitfall under Wine)
    trust_test_ca(prefix, cert=None)   adds the test CA (or `cert`, a PEM or
                                DER path) to LOCAL_MACHINE\\ROOT in a WinePrefix
                                with tests/wintools/addca.exe; raises on failure
    wintool(name) -> path of build/win32/tests/wintools/<name>.exe
                                (pytest.skip when it is not built)

Proxy (tests/servers/proxy.py):
    proxy_server                TinyProxy: .address "127.0.0.1:PORT", .port,
                                .url "http://127.0.0.1:PORT",
                                .requests() -> ["GET http://host:port/x HTTP/1.1", ...]
                                (request lines as the proxy received them),
                                .log_text(), .wait_for_request(substring, timeout)
    set_wine_proxy(prefix, "127.0.0.1:PORT", enable=True)
                                writes ProxyEnable (REG_DWORD) and ProxyServer
                                (REG_SZ) under HKCU\\...\\Internet Settings

FTP (tests/servers/ftp_server.py and vsftpd.py):
    ftp_server                  pyftpdlib server: anonymous (read-only) and
                                user "qbuser" / password "qbpass" (read-write),
                                active and passive, REST and SIZE.
        .url(name, user=None, password=None) -> "ftp://127.0.0.1:PORT/name"
        .add_file(name, data) -> url,  .add_large_file(name, size, seed=0)
                                -> (url, md5),  .root, .port
        .commands               [(session, "REST 1048576"), ...] every command
                                line received, PASS masked, in order
        .command_lines() -> ["USER anonymous", "PASS ****", "TYPE I", ...]
        .replies                [(session, "200 Active data connection established."), ...]
        .reply_lines(), .wait_for_command("REST", timeout), .sessions
    ftp_server_no_active        the same, but PORT/EPRT are answered "425 ..."
                                (PASV/EPSV still work)
    make_ftp_server(refuse_active=False, port_reply=None, rest=True,
                    size=True, rate=None) -> a further started server;
                                refuse_active="transfer" accepts PORT and
                                answers the RETR with 425 instead;
                                port_reply replaces the text of the "200"
                                reply to PORT (e.g. "PORT command successful.");
                                rest/size=False answer REST/SIZE with 502;
                                note pyftpdlib refuses REST (501) and SIZE
                                (550) in ASCII mode
    vsftpd_server               vsftpd (anonymous only, chrooted to .root),
                                active and passive; .url(name), .add_file(),
                                .add_large_file(), .command_lines() (from
                                its protocol log), .reply_lines() (also
                                .replies()),
                                .wait_for_command(prefix); PORT is accepted
                                with "200 PORT command successful. Consider
                                using PASV."
"""
import os
import sys
import warnings

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_ROOT, "tests", "servers"))

from common import file_cache, free_port  # noqa: E402

with warnings.catch_warnings():
    # pyftpdlib imports asyncore, asynchat, crypt and spwd, all deprecated.
    warnings.simplefilter("ignore", DeprecationWarning)
    from ftp_server import FtpTestServer  # noqa: E402
from http_server import HttpTestServer, virtual_content  # noqa: E402
from metalink import METALINK_TYPE, metalink_document  # noqa: E402
from nginx import NginxServer  # noqa: E402
from proxy import TinyProxy  # noqa: E402
from tls_ca import TestCA  # noqa: E402
from vsftpd import Vsftpd  # noqa: E402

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

@pytest.fixture
def make_http_server():
    started = []

    def make(tls=False, **kwargs):
        if tls:
            kwargs.setdefault("ssl_context", get_test_ca().server_context())
            kwargs.setdefault("url_host", "localhost")
        server = HttpTestServer(**kwargs).start()
        started.append(server)
        return server

    yield make
    for server in started:
        server.stop()
    errors = [e for server in started for e in server.errors]
    if errors:
        pytest.fail("the test's HTTP script raised:\n" + "\n".join(errors), pytrace=False)


@pytest.fixture
def http_server(make_http_server):
    return make_http_server()


@pytest.fixture
def https_server(make_http_server, test_ca):
    return make_http_server(tls=True)


# -- nginx ------------------------------------------------------------------------

@pytest.fixture
def make_nginx(test_ca):
    started = []

    def make(tls=True, **kwargs):
        server = NginxServer(tls=test_ca if tls else None, **kwargs)
        started.append(server)
        return server.start()

    yield make
    for server in started:
        server.stop()


@pytest.fixture
def nginx_server(make_nginx):
    return make_nginx()


# -- Windows-side helpers -----------------------------------------------------------

def _build_dir():
    b = os.environ.get("BUILD_DIR", "build")
    return b if os.path.isabs(b) else os.path.join(_ROOT, b)


def wintool(name):
    """Path of one of our small Windows test programs; skips when not built."""
    path = os.path.join(_build_dir(), "win32", "tests", "wintools", name + ".exe")
    if not os.path.exists(path):
        pytest.skip("%s.exe is not built (scripts/build)" % name)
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
    started = []

    def make(**options):
        server = FtpTestServer(**options).start()
        started.append(server)
        return server

    yield make
    for server in started:
        server.stop()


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
