"""The test servers themselves, checked with real clients: curl and raw
sockets natively, our small WinINet programs under Wine."""
import hashlib
import os
import socket
import subprocess
import threading
import time

import pytest

CURL = ["curl", "-sS", "--noproxy", "*"]


def curl(*args, timeout=30):
    return subprocess.run(CURL + list(args), capture_output=True, timeout=timeout)


def raw_exchange(port, request, host="127.0.0.1", timeout=10):
    """Sends `request` bytes, returns everything until the server closes."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(request)
        out = b""
        while True:
            data = s.recv(65536)
            if not data:
                return out
            out += data


def get(port, path, extra=b""):
    return raw_exchange(port, b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\n" + extra +
                        b"Connection: close\r\n\r\n")


def split_answer(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    return lines[0], lines[1:], body


# -- scriptable HTTP server ----------------------------------------------------------

def test_records_request_exactly_as_received(http_server):
    http_server.route("/up", status=201, body="made")
    raw = (b"POST /up?x=1&y=%20 HTTP/1.1\r\nHost: h\r\nX-B: 2\r\nx-a:  spaced \r\n"
           b"Content-Length: 5\r\nConnection: close\r\n\r\nhello")
    answer = raw_exchange(http_server.port, raw)
    assert answer.startswith(b"HTTP/1.1 201 Created\r\n")
    [r] = http_server.requests
    assert r.request_line == "POST /up?x=1&y=%20 HTTP/1.1"
    assert r.header_lines == ["Host: h", "X-B: 2", "x-a:  spaced ", "Content-Length: 5",
                              "Connection: close"]
    assert (r.method, r.path, r.query, r.version) == ("POST", "/up", "x=1&y=%20", "HTTP/1.1")
    assert r.header("X-A") == "spaced"
    assert r.body == b"hello"
    assert r.status == 201 and r.completed


@pytest.mark.parametrize("behaviour, status_line, present, absent, body", [
    (dict(body=b"abc"), "HTTP/1.1 200 OK", ["Content-Length: 3"], ["Accept-Ranges"], b"abc"),
    (dict(body=b"abc", content_length=None), "HTTP/1.1 200 OK", [], ["Content-Length"], b"abc"),
    (dict(body=b"abc", content_length=10), "HTTP/1.1 200 OK", ["Content-Length: 10"], [], b"abc"),
    (dict(body=b"abcdef", content_length=2), "HTTP/1.1 200 OK", ["Content-Length: 2"], [],
     b"abcdef"),
    (dict(body=b"abc", content_length="-5"), "HTTP/1.1 200 OK", ["Content-Length: -5"], [], b"abc"),
    (dict(body=b"abc", content_length="abc"), "HTTP/1.1 200 OK", ["Content-Length: abc"], [],
     b"abc"),
    (dict(status=503, reason="Busy Now"), "HTTP/1.1 503 Busy Now", [], [], b""),
    (dict(body=b"x", version="HTTP/1.0", accept_ranges="none"), "HTTP/1.0 200 OK",
     ["Accept-Ranges: none"], [], b"x"),
    (dict(location="http://127.0.0.1:1/elsewhere"), "HTTP/1.1 302 Found",
     ["Location: http://127.0.0.1:1/elsewhere"], [], b""),
    (dict(status=301, location="ftp://127.0.0.1:21/f.zip"), "HTTP/1.1 301 Moved Permanently",
     ["Location: ftp://127.0.0.1:21/f.zip"], [], b""),
    (dict(body=b"<metalink/>", content_type="application/metalink+xml",
          last_modified=0, content_disposition='attachment; filename="a%20b.zip"'),
     "HTTP/1.1 200 OK",
     ["Content-Type: application/metalink+xml", "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT",
      'Content-Disposition: attachment; filename="a%20b.zip"'], [], b"<metalink/>"),
    (dict(content_type=None, headers=[("X-One", "1"), ("X-Two", "2")]), "HTTP/1.1 200 OK",
     ["X-One: 1", "X-Two: 2"], ["Content-Type"], b""),
    (dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi-and-more"), "HTTP/1.1 200 OK",
     ["Content-Length: 2"], ["Date"], b"hi-and-more"),
])
def test_answer_heads(http_server, behaviour, status_line, present, absent, body):
    http_server.route("/x", **behaviour)
    first, headers, got = split_answer(get(http_server.port, "/x"))
    assert first == status_line
    for h in present:
        assert h in headers
    for name in absent:
        assert not any(h.lower().startswith(name.lower() + ":") for h in headers), headers
    assert got == body


def test_ranges_honoured_or_ignored(http_server):
    data = bytes(range(256)) * 64
    http_server.route("/r", body=data, ranges=True)
    http_server.route("/n", body=data)
    r = curl("-i", "-r", "1000-", http_server.url("/r"))
    assert b"HTTP/1.1 206 Partial Content" in r.stdout
    assert b"Content-Range: bytes 1000-16383/16384" in r.stdout
    assert b"Accept-Ranges: bytes" in r.stdout
    assert r.stdout.endswith(data[1000:])
    assert curl("-r", "10-19", http_server.url("/r")).stdout == data[10:20]
    r = curl("-i", "-r", "10-19", http_server.url("/n"))
    assert b"HTTP/1.1 200 OK" in r.stdout and r.stdout.endswith(data)
    r = curl("-i", "-r", "99999-", http_server.url("/r"))
    assert b"416" in r.stdout.split(b"\r\n")[0] and b"bytes */16384" in r.stdout
    assert [q.range for q in http_server.requests] == ["bytes=1000-", "bytes=10-19",
                                                       "bytes=10-19", "bytes=99999-"]


def test_chunked_and_gzip_bodies(http_server):
    text = b"line of text\n" * 500
    http_server.route("/c", body=text, chunked=True, chunk_size=1000)
    http_server.route("/g", body=text, gzip=True)
    raw = get(http_server.port, "/c")
    assert b"Transfer-Encoding: chunked" in raw and b"\r\n3e8\r\n" in raw
    assert curl(http_server.url("/c")).stdout == text
    r = curl("-i", "--compressed", http_server.url("/g"))
    assert b"Content-Encoding: gzip" in r.stdout and r.stdout.endswith(text)
    assert len(curl(http_server.url("/g")).stdout) < len(text) // 10


def test_cut_short_body(http_server):
    http_server.route("/cut", body=b"x" * 100000, cut_after=1000)
    r = curl(http_server.url("/cut"))
    assert r.returncode == 18  # partial file: fewer bytes than announced
    assert r.stdout == b"x" * 1000
    assert http_server.requests[0].body_bytes_sent == 1000


def test_slow_body_and_delay(http_server):
    http_server.route("/slow", body=b"s" * 20000, rate=40000, delay=0.2)
    began = time.monotonic()
    r = curl(http_server.url("/slow"))
    elapsed = time.monotonic() - began
    assert r.stdout == b"s" * 20000
    assert elapsed >= 0.65  # 0.2 s delay + 0.5 s of body at 40 kB/s


def test_script_handler_and_keep_alive(http_server):
    http_server.route("/flaky", script=[dict(status=500), dict(status=503), dict(body=b"ok")])
    http_server.route("/echo", handler=lambda req: dict(body=req.header("X-Q", "")))
    codes = [curl("-o", "/dev/null", "-w", "%{http_code}", http_server.url("/flaky")).stdout
             for _ in range(4)]
    assert codes == [b"500", b"503", b"200", b"200"]
    assert curl("-H", "X-Q: mirrored", http_server.url("/echo")).stdout == b"mirrored"
    # Two requests on one connection: HTTP/1.1 keeps it open by default.
    before = http_server.connections
    r = curl(http_server.url("/echo"), http_server.url("/echo"))
    assert r.returncode == 0
    assert http_server.connections == before + 1
    assert http_server.requests[-1].index_on_connection == 1


def test_concurrent_connections(http_server):
    # Every answer is held until all five requests are in, so the five
    # connections are open at once however slowly the clients start.
    data = os.urandom(50000)
    hold = threading.Event()
    http_server.route("/big", body=data, ranges=True, hold=hold)
    procs = [subprocess.Popen(CURL + ["-r", "%d-%d" % (i * 10000, i * 10000 + 9999),
                                      http_server.url("/big")], stdout=subprocess.PIPE)
             for i in range(5)]
    try:
        http_server.wait_for_requests(5, path="/big", timeout=30)
        assert http_server.max_concurrent >= 5
    finally:
        hold.set()
    parts = [p.communicate(timeout=30)[0] for p in procs]
    assert b"".join(parts) == data


def test_static_root_and_stop_ends_slow_answers(make_http_server, tmp_path):
    (tmp_path / "f.bin").write_bytes(b"0123456789")
    server = make_http_server(root=str(tmp_path))
    assert curl("-r", "2-4", server.url("/f.bin")).stdout == b"234"
    assert curl("-o", "/dev/null", "-w", "%{http_code}", server.url("/../etc/passwd")).stdout \
        in (b"404", b"400")
    server.route("/forever", body=b"z" * 10_000_000, rate=1000)
    server.route("/never", delay=600)
    proc = subprocess.Popen(CURL + [server.url("/forever")], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    waiting = subprocess.Popen(CURL + [server.url("/never")], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        server.wait_for_requests(1, path="/forever")
        server.wait_for_requests(1, path="/never")
        began = time.monotonic()
        server.stop()
        assert time.monotonic() - began < 3
        assert proc.wait(10) != 0  # the client saw the connection end
        assert waiting.wait(10) != 0
    finally:
        for p in (proc, waiting):
            p.kill()
            p.wait()


# -- nginx -----------------------------------------------------------------------------

def test_nginx_serves_ranges_and_logs(nginx_server):
    data = os.urandom(100000)
    url = nginx_server.add_file("d/data.bin", data)
    r = curl("-i", "-r", "500-", url)
    assert b"HTTP/1.1 206 Partial Content" in r.stdout
    assert b"Content-Range: bytes 500-99999/100000" in r.stdout
    assert r.stdout.endswith(data[500:])
    assert b"Accept-Ranges: bytes" in curl("-I", url).stdout
    log = nginx_server.access_log()
    assert log[0]["request"] == "GET /d/data.bin HTTP/1.1"
    assert (log[0]["status"], log[0]["range"], log[0]["bytes"]) == (206, "bytes=500-", 99500)
    assert log[1]["request"].startswith("HEAD ")


def test_nginx_large_file_is_reproducible(nginx_server, large_file, tmp_path):
    size = 8 * 1024 * 1024 + 3
    url, md5 = nginx_server.add_large_file("big.bin", size, seed=7)
    out = tmp_path / "got"
    assert curl("-o", str(out), url).returncode == 0
    assert hashlib.md5(out.read_bytes()).hexdigest() == md5
    assert large_file(size, seed=7)[1] == md5
    from tests.servers.common import make_file
    assert make_file(str(tmp_path / "again"), size, seed=7) == md5
    assert make_file(str(tmp_path / "other"), size, seed=8) != md5


def test_nginx_limit_rate(make_nginx):
    server = make_nginx(tls=False, limit_rate="100k")
    url = server.add_file("f", b"r" * 300000)
    began = time.monotonic()
    assert len(curl(url).stdout) == 300000
    # Unlimited, loopback serves this in milliseconds; limited, nginx may send
    # its first second's worth at once, so only a bound far below the nominal
    # 2.9 s tells the two apart under any load.
    assert time.monotonic() - began >= 0.5


# -- TLS -----------------------------------------------------------------------------------

def test_https_needs_the_test_ca(nginx_server, https_server, test_ca):
    url = nginx_server.https_url("t.txt")
    nginx_server.add_file("t.txt", "secret")
    assert curl(url).returncode == 60  # not trusted by the system
    assert curl("--cacert", test_ca.ca_pem, url).stdout == b"secret"
    https_server.route("/s", body=b"scripted")
    assert https_server.url("/s").startswith("https://localhost:")
    assert curl("--cacert", test_ca.ca_pem, https_server.url("/s")).stdout == b"scripted"
    r = subprocess.run(["openssl", "x509", "-in", test_ca.cert_pem, "-noout", "-ext",
                        "subjectAltName"], capture_output=True, text=True)
    assert "DNS:localhost" in r.stdout


# -- proxy -----------------------------------------------------------------------------------

def test_proxy_forwards_and_logs(proxy_server, http_server):
    http_server.route("/p", body=b"proxied")
    r = subprocess.run(["curl", "-sS", "-x", proxy_server.url, http_server.url("/p")],
                       capture_output=True, timeout=30)
    assert r.stdout == b"proxied"
    line = proxy_server.wait_for_request("/p")
    assert line == "GET %s HTTP/1.1" % http_server.url("/p")
    assert "qb-test-proxy" in http_server.requests[0].header("Via")


# -- FTP ---------------------------------------------------------------------------------------

FTP_DATA = bytes(range(256)) * 400


@pytest.mark.parametrize("server_kind", ["pyftpdlib", "vsftpd"])
@pytest.mark.parametrize("active", [True, False], ids=["active", "passive"])
def test_ftp_rest_in_both_modes(request, server_kind, active):
    server = request.getfixturevalue("ftp_server" if server_kind == "pyftpdlib"
                                     else "vsftpd_server")
    url = server.add_file("dir/data.bin", FTP_DATA)
    mode = ["-P", "127.0.0.1"] if active else ["--ftp-pasv"]
    r = curl(*mode, "-C", "70000", url)
    assert r.returncode == 0, r.stderr
    assert r.stdout == FTP_DATA[70000:]
    commands = server.command_lines()
    assert "REST 70000" in commands
    assert "SIZE data.bin" in commands
    assert any(c.startswith("PORT" if active else "PASV") or c.startswith("EPRT" if active else "EPSV")
               for c in commands)
    replies = server.reply_lines()
    port_reply = ("200 Active data connection established." if server_kind == "pyftpdlib"
                  else "200 PORT command successful. Consider using PASV.")
    if active:
        # curl says EPRT first; disable it to see the PORT reply the engine matches.
        r = curl("-P", "127.0.0.1", "--disable-eprt", url)
        assert r.stdout == FTP_DATA
        replies = server.reply_lines()
        assert port_reply in replies
    assert any(x.startswith("350 ") for x in replies)


def test_ftp_refusing_active_mode(make_ftp_server):
    server = make_ftp_server(refuse_active=True)
    url = server.add_file("f.bin", FTP_DATA)
    r = curl("-P", "127.0.0.1", "--disable-eprt", url)
    assert r.returncode != 0
    assert "425 Can't open data connection." in server.reply_lines()
    assert curl("--ftp-pasv", url).stdout == FTP_DATA  # passive still works
    assert "PASV" in server.command_lines() or "EPSV" in server.command_lines()

    late = make_ftp_server(refuse_active="transfer")
    url = late.add_file("f.bin", FTP_DATA)
    r = curl("-P", "127.0.0.1", "--disable-eprt", url)
    assert r.returncode != 0
    replies = late.reply_lines()
    assert "200 PORT command successful." in replies
    assert replies.index("425 Can't open data connection.") > replies.index(
        "200 PORT command successful.")


def test_ftp_options_and_accounts(make_ftp_server):
    server = make_ftp_server(rest=False, size=False, port_reply="PORT command successful.")
    url = server.add_file("f.bin", FTP_DATA)
    assert curl("-C", "10", url).returncode != 0  # REST refused
    assert "502 Command not implemented." in server.reply_lines()
    assert curl("-P", "127.0.0.1", "--disable-eprt", url).stdout == FTP_DATA
    assert "200 PORT command successful." in server.reply_lines()
    user_url = server.url("f.bin", user="qbuser", password="qbpass")
    assert curl(user_url).stdout == FTP_DATA
    assert "PASS ****" in server.command_lines()  # the password is not kept
    assert "qbpass" not in " ".join(server.command_lines())
    assert curl(server.url("f.bin", user="qbuser", password="wrong")).returncode == 67


def test_ftp_rate_limit(make_ftp_server):
    server = make_ftp_server(rate=100000)
    url = server.add_file("f.bin", b"q" * 200000)
    began = time.monotonic()
    assert len(curl("--ftp-pasv", url).stdout) == 200000
    assert time.monotonic() - began >= 1.0


def test_ftp_large_file_md5(vsftpd_server, ftp_server, tmp_path):
    for server in (vsftpd_server, ftp_server):
        url, md5 = server.add_large_file("big.bin", 3 * 1024 * 1024, seed=2)
        out = tmp_path / "big"
        assert curl("-o", str(out), url).returncode == 0
        assert hashlib.md5(out.read_bytes()).hexdigest() == md5


# -- under Wine: WinINet against the servers ------------------------------------------------------

def test_wininet_trusts_the_test_ca_only_after_addca(wine_prefix, nginx_server, https_server,
                                                     test_ca, tmp_path):
    from fixtures_servers import run_wintool, trust_test_ca
    nginx_server.add_file("t.txt", "over tls")
    out = tmp_path / "out.txt"
    url = nginx_server.https_url("t.txt")
    r = run_wintool(wine_prefix, "inetget", url, wine_prefix.windows_path(str(out)))
    assert r.returncode == 1, r.stdout
    # 12045 invalid CA (the synchronous call here); 12057 is the revocation
    # variant some WinINet paths report for the same untrusted chain.
    assert r.stdout.split()[:2] in (["error", "12045"], ["error", "12057"]), r.stdout
    bogus = tmp_path / "bogus.der"
    bogus.write_bytes(b"\x30\x03not a certificate")
    with pytest.raises(RuntimeError, match="CertAddEncodedCertificateToStore"):
        trust_test_ca(wine_prefix, cert=str(bogus))
    trust_test_ca(wine_prefix, cert=test_ca.ca_der)  # DER form
    r = run_wintool(wine_prefix, "inetget", url, wine_prefix.windows_path(str(out)))
    assert r.returncode == 0, r.stdout + r.stderr
    assert "status 200" in r.stdout and "bytes 8" in r.stdout
    assert out.read_bytes() == b"over tls"
    trust_test_ca(wine_prefix)  # PEM form of the same certificate replaces it
    # The Python TLS stack (the scriptable HTTPS server) is accepted as well.
    https_server.route("/py", body=b"python tls")
    r = run_wintool(wine_prefix, "inetget", https_server.url("/py"), "-")
    assert r.returncode == 0 and "bytes 10" in r.stdout, r.stdout + r.stderr
    # Wine matches only the DNS name: the IP form stays refused (12038).
    r = run_wintool(wine_prefix, "inetget", url.replace("localhost", "127.0.0.1"), "-")
    assert r.returncode == 1 and "error 12038" in r.stdout


def test_wininet_uses_the_prefix_proxy(wine_prefix, proxy_server, http_server):
    from fixtures_servers import run_wintool, set_wine_proxy
    http_server.route("/via", body=b"through the proxy")
    set_wine_proxy(wine_prefix, proxy_server.address)
    r = run_wintool(wine_prefix, "inetget", http_server.url("/via"), "-")
    assert r.returncode == 0 and "bytes 17" in r.stdout, r.stdout + r.stderr
    assert proxy_server.wait_for_request("/via").startswith("GET http://127.0.0.1:")
    assert "qb-test-proxy" in http_server.requests[-1].header("Via", "")
    # --direct ignores the setting: no new proxied request.
    before = len(proxy_server.requests())
    r = run_wintool(wine_prefix, "inetget", http_server.url("/via"), "-", "--direct")
    assert r.returncode == 0
    assert http_server.requests[-1].header("Via") is None
    assert len(proxy_server.requests()) == before


@pytest.mark.parametrize("server_kind", ["pyftpdlib", "vsftpd"])
@pytest.mark.parametrize("passive", [False, True], ids=["active", "passive"])
def test_wininet_ftp_download(request, wine_session, server_kind, passive, tmp_path):
    from fixtures_servers import run_wintool
    server = request.getfixturevalue("ftp_server" if server_kind == "pyftpdlib"
                                     else "vsftpd_server")
    # No percent escapes here: InternetOpenUrlW under Wine sends an FTP path
    # undecoded ("RETR /a%20b"); decoding is the caller's business.
    url = server.add_file("sub/f.bin", FTP_DATA)
    out = tmp_path / "f.bin"
    args = [url, wine_session.windows_path(str(out))]
    r = run_wintool(wine_session, "inetget", *args, *(["--passive"] if passive else []))
    assert r.returncode == 0, r.stdout + r.stderr
    assert out.read_bytes() == FTP_DATA
    commands = server.command_lines()
    if passive:
        assert any(c in ("PASV", "EPSV") for c in commands), commands
    else:
        assert any(c.startswith("PORT ") or c.startswith("EPRT ") for c in commands), commands


def test_metalink_document_served(http_server):
    from fixtures_servers import METALINK_TYPE, metalink_document
    import xml.dom.minidom
    doc = metalink_document([("first.zip", [("http", "http://127.0.0.1:1/a?x=1&y=2")]),
                             ("second.zip", [("https", "https://localhost:2/b"),
                                             ("ftp", "ftp://127.0.0.1:3/c")])], size=10)
    http_server.route("/m", body=doc, content_type=METALINK_TYPE)
    r = curl("-i", http_server.url("/m"))
    assert b"Content-Type: application/metalink+xml\r\n" in r.stdout
    dom = xml.dom.minidom.parseString(r.stdout.split(b"\r\n\r\n", 1)[1])
    files = dom.getElementsByTagName("file")
    assert [f.getAttribute("name") for f in files] == ["first.zip", "second.zip"]
    urls = [(u.getAttribute("type"), u.firstChild.data)
            for u in files[1].getElementsByTagName("url")]
    assert urls == [("https", "https://localhost:2/b"), ("ftp", "ftp://127.0.0.1:3/c")]
    assert files[0].getElementsByTagName("url")[0].firstChild.data == "http://127.0.0.1:1/a?x=1&y=2"


def test_wrong_length_closes_so_clients_do_not_hang(http_server):
    http_server.route("/short", body=b"abc", content_length=10)
    http_server.route("/nolen", body=b"abc", content_length=None)
    # HTTP/1.1 without "Connection: close": the server still ends the body
    # by closing, so the reads below return.
    for path in ("/short", "/nolen"):
        raw = raw_exchange(http_server.port, b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode())
        first, headers, body = split_answer(raw)
        assert body == b"abc" and "Connection: close" in headers
    r = curl(http_server.url("/short"))
    assert r.returncode == 18 and r.stdout == b"abc"


def test_gzip_auto_follows_accept_encoding(http_server):
    text = b"compress me " * 200
    http_server.route("/z", body=text, gzip="auto")
    assert b"Content-Encoding: gzip" in get(http_server.port, "/z", b"Accept-Encoding: gzip, deflate\r\n")
    first, headers, body = split_answer(get(http_server.port, "/z"))
    assert body == text and not any(h.startswith("Content-Encoding") for h in headers)


def test_command_line_server_with_control_api(tmp_path):
    import json
    from fixtures_servers import unused_port
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    (tmp_path / "static.txt").write_bytes(b"from disk")
    proc = subprocess.Popen(["/usr/bin/python3", "-m", "tests.servers.http_server", "--control",
                             "--root", str(tmp_path)], cwd=root, stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        assert line.startswith("PORT ")
        base = "http://127.0.0.1:%d" % int(line.split()[1])
        behaviour = json.dumps({"path": "/x", "status": 202, "body": "scripted",
                           "headers": [["X-T", "1"]]})
        r = curl("-X", "POST", "--data-binary", behaviour, base + "/__control/route")
        assert r.returncode == 0
        r = curl("-i", base + "/x")
        assert b"HTTP/1.1 202 Accepted" in r.stdout and b"X-T: 1" in r.stdout
        assert r.stdout.endswith(b"scripted")
        assert curl(base + "/static.txt").stdout == b"from disk"
        recorded = json.loads(curl(base + "/__control/requests").stdout)
        assert [q["request_line"] for q in recorded] == ["GET /x HTTP/1.1",
                                                         "GET /static.txt HTTP/1.1"]
        assert curl("http://127.0.0.1:%d/" % unused_port()).returncode == 7  # refused
    finally:
        proc.terminate()
        assert proc.wait(10) == 0


def test_virtual_body_beyond_4_gib(http_server):
    from fixtures_servers import virtual_content
    size = 5 * 1024 ** 3 + 11
    http_server.route("/huge", virtual_size=size, ranges=True)
    start = 4 * 1024 ** 3 + 3  # not word-aligned, past the 32-bit range
    r = curl("-i", "-r", "%d-%d" % (start, start + 99), http_server.url("/huge"))
    assert ("Content-Range: bytes %d-%d/%d" % (start, start + 99, size)).encode() in r.stdout
    body = r.stdout.split(b"\r\n\r\n", 1)[1]
    assert body == virtual_content(start, 100)
    assert virtual_content(start, 100) != virtual_content(start + 8, 100)
    assert virtual_content(0, 64) + virtual_content(64, 64) == virtual_content(0, 128)
    r = curl("-i", "-r", "%d-" % (size - 5), http_server.url("/huge"))
    assert r.stdout.endswith(virtual_content(size - 5, 5))
    assert http_server.requests[0].range == "bytes=%d-%d" % (start, start + 99)


def test_faulty_handler_answers_500_and_is_kept():
    from tests.servers.http_server import HttpTestServer
    with HttpTestServer() as server:
        server.route("/bad", handler=lambda request: 1 // 0)
        server.route("/typo", handler=lambda request: dict(stauts=200))
        assert curl("-o", "/dev/null", "-w", "%{http_code}", server.url("/bad")).stdout == b"500"
        assert curl("-o", "/dev/null", "-w", "%{http_code}", server.url("/typo")).stdout == b"500"
        assert "ZeroDivisionError" in server.errors[0]
        assert "stauts" in server.errors[1]


@pytest.mark.parametrize("refuse", [True, "transfer"], ids=["at-port", "at-retr"])
def test_wininet_sees_425_from_the_no_active_server(wine_session, make_ftp_server, refuse):
    from fixtures_servers import run_wintool
    server = make_ftp_server(refuse_active=refuse)
    url = server.add_file("f.bin", FTP_DATA)
    r = run_wintool(wine_session, "inetget", url, "-")
    assert r.returncode == 1
    # WinINet's last response text is where a client learns of the refusal.
    assert "response 425 Can't open data connection." in r.stdout, r.stdout
    r = run_wintool(wine_session, "inetget", url, "-", "--passive")
    assert r.returncode == 0 and "bytes %d" % len(FTP_DATA) in r.stdout
    assert "PASV" in server.command_lines()
