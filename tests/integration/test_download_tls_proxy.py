"""HTTPS with a test CA, and the proxy fallback of DownloadToTempFile."""
import hashlib
import os
import re

import pytest

from test_download_common import download, qbtool_exe
from fixtures_servers import set_wine_proxy, trust_test_ca

BODY = os.urandom(300000)


def temp_download(prefix, win32_dir, url, timeout=120):
    r = prefix.run(qbtool_exe(win32_dir), "download", "--temp", url, timeout=timeout)
    return r.returncode, r.stdout.decode(errors="replace").strip(), r.stderr.decode(errors="replace")


def unix_path(prefix, windows_path):
    """Where a file the Windows side named lives on this side."""
    r = prefix.run("winepath", "-u", windows_path)
    return r.stdout.decode().strip()


def test_https_with_a_trusted_test_ca(https_server, wine_prefix, win32_dir, tmp_path):
    trust_test_ca(wine_prefix)
    url = https_server.route("/secure.bin", body=BODY)
    assert url.startswith("https://localhost:")
    r = download(wine_prefix, win32_dir, url, tmp_path / "s.bin", tmp_path=tmp_path)
    assert r.returncode == 0, r
    assert (tmp_path / "s.bin").read_bytes() == BODY
    (req,) = https_server.requests
    assert req.request_line == "GET /secure.bin HTTP/1.1"


def test_https_without_trust_is_not_downloaded(https_server, wine_prefix, win32_dir, tmp_path):
    url = https_server.route("/secure.bin", body=BODY)
    r = download(wine_prefix, win32_dir, url, tmp_path / "s.bin", tmp_path=tmp_path)
    assert r.returncode == 1, r
    assert not (tmp_path / "s.bin").exists() or (tmp_path / "s.bin").read_bytes() != BODY
    assert https_server.requests == []


def test_https_segmented_from_nginx(nginx_server, wine_prefix, win32_dir, tmp_path):
    trust_test_ca(wine_prefix)
    nginx_server.add_file("tls.bin", BODY * 20)
    r = download(wine_prefix, win32_dir, nginx_server.https_url("tls.bin"), tmp_path / "t.bin",
                 "--connections", "5", tmp_path=tmp_path)
    assert r.returncode == 0, r
    assert r.fields["segmented"] == "yes"
    assert (tmp_path / "t.bin").read_bytes() == BODY * 20


def only_through_proxy(request):
    # tinyproxy adds a Via header: the direct attempt gets 503 (a retry that
    # the 5000 ms limit cuts short), the one through the proxy the body.
    if request.header("Via"):
        return dict(body=BODY)
    return dict(status=503)


def downloaded_name(prefix, win32_dir, url, number):
    """Downloads |url| to a temporary file and checks its name (the run's
    |number|-th download of its private folder) and digest; the name."""
    rc, out, err = temp_download(prefix, win32_dir, url)
    assert rc == 0, err
    name, digest = out.splitlines()[-2:]
    assert re.search(r"\\qb-[0-9a-f]{32}\\download-%d\.tmp$" % number, name), name
    assert digest == "md5 " + hashlib.md5(BODY).hexdigest()
    return name


def test_temp_download_falls_back_to_the_preconfigured_proxy(http_server, proxy_server, wine_prefix,
                                                            win32_dir):
    set_wine_proxy(wine_prefix, proxy_server.address)
    url = http_server.route("/via", handler=only_through_proxy)
    name = downloaded_name(wine_prefix, win32_dir, url, 2)
    # The run's private folder goes with the command.
    assert not os.path.lexists(os.path.dirname(unix_path(wine_prefix, name)))
    vias = [bool(r.header("Via")) for r in http_server.requests]
    assert vias == [False, True]
    assert any("/via" in line for line in proxy_server.requests())


@pytest.mark.parametrize("enable,server", [(1, ""), (0, "127.0.0.1:9")], ids=["empty-server", "disabled"])
def test_no_second_attempt_without_a_usable_proxy(http_server, wine_prefix, win32_dir, enable, server):
    set_wine_proxy(wine_prefix, server, enable=bool(enable))
    url = http_server.route("/busy", status=503)
    rc, out, err = temp_download(wine_prefix, win32_dir, url)
    assert rc == 1
    assert len(http_server.requests) == 1


def test_temp_download_direct(http_server, wine_session, win32_dir):
    url = http_server.route("/t", body=BODY)
    downloaded_name(wine_session, win32_dir, url, 1)
