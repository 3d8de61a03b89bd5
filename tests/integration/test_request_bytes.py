"""What the download engine puts on the wire, byte for byte: HTTP requests
(plain, ranged, with credentials, through a proxy, with a body) and the FTP
control commands, captured by raw socket servers on 127.0.0.1 under Wine's
WinINet.

"Accept", "Host" and "User-Agent" lead every request: WinINet writes them
from the request's accept types, the server and the session's agent. The
lines after them are the engine's own block, in its order."""
import re

import pytest

from tests.servers.raw_capture import RawFtpServer, RawHttpServer, ok_reply
from test_download_common import download

BODY = bytes(range(256)) * 4096  # 1 MiB: large enough to be split in two


def request(target, port, method=b"GET", agent=b"download_agent", early=b"", late=b"",
            body=b"", close=True):
    """The bytes of one request: WinINet's three lines, then the engine's
    block with `early` lines before the fixed ones and `late` ones after
    Accept-Encoding. close=False: without "Connection: close", as a job with
    bounded ranges asks, whose connections may carry the next request."""
    return (b"%s %s HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1:%d\r\nUser-Agent: %s\r\n"
            b"%sPragma: no-cache\r\nCache-Control: no-cache\r\n%s"
            b"Accept-Encoding: gzip, deflate\r\n%s\r\n%s"
            % (method, target, port, agent, early, b"Connection: close\r\n" if close else b"",
               late, body))


def ranged_reply(raw_request):
    """200 with Accept-Ranges for a request without Range, else 206 with its range."""
    m = re.search(rb"\r\nRange: bytes=(\d+)-(\d*)\r\n", raw_request)
    if not m:
        return ok_reply(BODY, b"Accept-Ranges: bytes\r\n")
    start = int(m.group(1))
    end = int(m.group(2)) if m.group(2) else len(BODY) - 1
    return (b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n"
            b"Content-Length: %d\r\nConnection: close\r\n\r\n"
            % (start, end, len(BODY), end + 1 - start) + BODY[start:end + 1])


@pytest.fixture
def raw_servers():
    started = []

    def make(kind, *args, **kwargs):
        server = kind(*args, **kwargs).start()
        started.append(server)
        return server

    yield make
    for server in started:
        server.stop()
    assert [e for s in started for e in s.errors] == []


@pytest.fixture
def dl(win32_dir, tmp_path):
    def run(prefix, url, *options):
        return download(prefix, win32_dir, url, tmp_path / "out.bin", *options, tmp_path=tmp_path)
    return run


@pytest.mark.parametrize("case", ["plain", "url credentials", "ranges", "bounded ranges",
                                  "HTTP/1.0 server"])
def test_get_requests(wine_session, raw_servers, dl, tmp_path, case):
    if case.endswith("ranges"):
        server = raw_servers(RawHttpServer, reply=ranged_reply)
    elif case == "HTTP/1.0 server":
        # Accept-Ranges under HTTP/1.0 is no range support: one request only.
        server = raw_servers(RawHttpServer, reply=ok_reply(BODY, b"Accept-Ranges: bytes\r\n")
                             .replace(b"HTTP/1.1", b"HTTP/1.0", 1))
    else:
        server = raw_servers(RawHttpServer, reply=ok_reply(BODY))
    url = server.url("/pkg.bin?x=1&y=%41")
    if case == "url credentials":
        url = url.replace("http://", "http://user:hunter2@")
    bounded = case == "bounded ranges"
    r = dl(wine_session, url, "--connections", "2", *(["--bounded-ranges"] if bounded else []))
    assert r.status == "Complete", r
    assert (tmp_path / "out.bin").read_bytes() == BODY

    def ranged(range_value):
        return request(b"/pkg.bin?x=1&y=%41", server.port, early=b"Range: bytes=%s\r\n" % range_value,
                       close=not bounded)
    half = len(BODY) // 2
    if bounded:
        # The first request asks for the first 256 KiB, the second connection
        # for the second half of the split block, the first one then for the
        # rest of its half: each names its last byte.
        assert server.received()[0] == ranged(b"0-262143")
        assert sorted(server.received()[1:]) == sorted(
            [ranged(b"%d-%d" % (half, len(BODY) - 1)), ranged(b"262144-%d" % (half - 1))])
        return
    expected = [request(b"/pkg.bin?x=1&y=%41", server.port)]
    if case == "ranges":
        # The second connection takes the second half of the split block.
        expected.append(ranged(b"%d-" % half))
    # URL credentials go to the server connection, never unasked into a request.
    assert server.received() == expected


def test_request_through_the_proxy(wine_prefix, raw_servers, dl, tmp_path):
    from fixtures_servers import set_wine_proxy
    origin = raw_servers(RawHttpServer, reply=ok_reply(b"from the origin"))
    proxy = raw_servers(RawHttpServer, reply=ok_reply(b"from the proxy"))
    set_wine_proxy(wine_prefix, "127.0.0.1:%d" % proxy.port)
    r = dl(wine_prefix, origin.url("/pkg.bin?x=1"), "--proxy")
    assert r.status == "Complete", r
    assert (tmp_path / "out.bin").read_bytes() == b"from the proxy"
    target = origin.url("/pkg.bin?x=1").encode()
    assert proxy.received() == [request(target, origin.port)]
    assert origin.received() == []


def test_post_with_every_optional_header(wine_session, raw_servers, tmp_path):
    from fixtures_servers import run_wintool
    server = raw_servers(RawHttpServer, reply=ok_reply(b"posted"))
    r = run_wintool(wine_session, "jobrun", server.url("/form?q=1"),
                    wine_session.windows_path(str(tmp_path / "out.bin")),
                    "--body", "a=1&b=two", "--content-type", "application/x-www-form-urlencoded",
                    "--cookie", "sid=42", "--referer", "http://ref.example/x",
                    "--agent", "qb-agent/1")
    assert r.returncode == 0, (r.stdout, r.stderr)
    assert (tmp_path / "out.bin").read_bytes() == b"posted"
    # Body written with InternetWriteFile after the send, then the request ended.
    assert server.received() == [request(
        b"/form?q=1", server.port, method=b"POST", agent=b"qb-agent/1",
        early=b"Referer: http://ref.example/x\r\n",
        late=b"Cookie: sid=42\r\nContent-Length: 9\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\n",
        body=b"a=1&b=two")]


@pytest.mark.parametrize("where", ["url", "job"])
def test_ftp_command_sequences(wine_session, raw_servers, dl, tmp_path, where):
    data = bytes(range(251)) * 400
    server = raw_servers(RawFtpServer, {"dir/f.bin": data})
    if where == "url":
        r = dl(wine_session, server.url("dir/f.bin").replace("ftp://", "ftp://qb:s3cret@"),
               "--user", "other", "--password", "wrong")
    else:
        r = dl(wine_session, server.url("dir/f.bin"), "--user", "qb", "--password", "s3cret")
    assert r.status == "Complete" and r.fields["segmented"] == "yes", r
    assert (tmp_path / "out.bin").read_bytes() == data
    sessions = server.received()
    # The PORT argument is the client's data address of the moment.
    ports = [re.sub(rb"\r\nPORT 127,0,0,1,\d+,\d+\r\n", b"\r\nPORT 127,0,0,1,*\r\n", s)
             for s in sessions]
    login = b"USER qb\r\nPASS s3cret\r\nTYPE I\r\n"
    # The transfer: REST 0 after the accepted PORT learns range support; the
    # size comes from a SIZE command on a control connection of its own.
    assert sorted(ports) == sorted([
        login + b"PORT 127,0,0,1,*\r\nREST 0\r\nRETR /dir/f.bin\r\n",
        login + b"SIZE /dir/f.bin\r\n",
    ])
