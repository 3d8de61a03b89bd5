"""tools/publish and tools/update_server: a published release as the updater
will see it (query, manifest, package with byte ranges), and the query log."""
import hashlib
import io
import json
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import time
import urllib.error
import urllib.request
import zipfile

import pytest

from store_rig import (NO_PROXY, PYTHON, SERVER, Server, free_port, make_tree,
                       manifest_values, nginx_arguments, nginx_log, publish, query_path,
                       rollout, start_nginx)
from store_rig import server, store  # noqa: F401 (fixtures)

from tests.servers.nginx import StockNginx


FILES = {
    "quorbin.dll": b"\x4d\x5a" + os.urandom(70000),
    "readme.txt": b"hello\r\n" * 1000,
    "sub/deeper/data.bin": bytes(range(256)) * 50,
    "sub/empty/": None,
    "zero.txt": b"",
}


def test_publish_makes_package_md5_and_manifest(tmp_path, store):
    src = make_tree(tmp_path / "src", FILES)
    new_exe = tmp_path / "build.exe"
    new_exe.write_bytes(b"MZ new main executable")
    r = publish(src, store, "1.2.0.7", "home", "http://127.0.0.1:8080/rel/", "--new-exe", str(new_exe))
    assert r.returncode == 0, r.stderr
    release = store / "home" / "1.2.0.7"
    package = release / "quorbin-1.2.0.7.zip"
    values = manifest_values((release / "manifest.ini").read_bytes())
    assert values == {
        "ver": "1.2.0.7",
        "md5": hashlib.md5(package.read_bytes()).hexdigest(),
        "url": "http://127.0.0.1:8080/rel/home/1.2.0.7/quorbin-1.2.0.7.zip",
    }
    assert (store / "home" / "latest.ini").read_bytes() == (release / "manifest.ini").read_bytes()

    with zipfile.ZipFile(package) as z:
        infos = {i.filename: i for i in z.infolist()}
        assert set(infos) == {"quorbin.dll", "readme.txt", "sub/", "sub/deeper/",
                              "sub/deeper/data.bin", "sub/empty/", "zero.txt", "quorbin_new.exe"}
        for name, data in FILES.items():
            if data is not None:
                assert z.read(name) == data
        assert z.read("quorbin_new.exe") == new_exe.read_bytes()
        for name, info in infos.items():
            attr = info.external_attr
            if name.endswith("/"):
                assert attr & 0x10 and attr & (0o040000 << 16)
            else:
                assert info.compress_type == zipfile.ZIP_DEFLATED
                # Owner-writable and not read-only: the updater leaves such
                # files writable.
                assert attr & (0o200 << 16) and not attr & 0x1
            assert not info.flag_bits & 0x800  # names are plain ASCII
            assert info.extra == b""  # no ZIP64
        # A directory entry comes before what it holds.
        order = [i.filename for i in z.infolist()]
        assert order.index("sub/") < order.index("sub/deeper/") < order.index("sub/deeper/data.bin")
    # Another archiver agrees.
    t = subprocess.run(["unzip", "-t", str(package)], capture_output=True, text=True)
    assert t.returncode == 0 and "No errors detected" in t.stdout, t.stdout


BAD_VERSIONS = ["1.2.3", "1.2.3.4.5", "65536.0.0.0", "01.2.3.4", "+1.2.3.4", "-1.2.3.4",
                "1..2.3", "a.b.c.d", "1.2.3.4 ", "", "\u0661.2.3.4"]


@pytest.mark.parametrize("version", BAD_VERSIONS)
def test_publish_refuses_bad_versions(tmp_path, store, version):
    src = make_tree(tmp_path / "src", {"a.txt": b"a"})
    r = publish(src, store, version)
    assert r.returncode == 1
    assert "bad version" in r.stderr and "0 to 65535" in r.stderr
    assert os.listdir(store) == []


def test_publish_refuses_bad_input(tmp_path, store):
    src = make_tree(tmp_path / "src", {"a.txt": b"a"})
    (tmp_path / "empty").mkdir()
    cases = [
        ((tmp_path / "missing", store, "1.0.0.0"), {}, "not a directory"),
        ((src / "a.txt", store, "1.0.0.0"), {}, "not a directory"),
        ((tmp_path / "empty", store, "1.0.0.0"), {}, "nothing to publish"),
        ((src, store, "1.0.0.0", "../up"), {}, "bad channel"),
        ((src, store, "1.0.0.0", ".hidden"), {}, "bad channel"),
        ((src, store, "1.0.0.0", "a/b"), {}, "bad channel"),
        ((src, store, "1.0.0.0", "home", "127.0.0.1:80/x"), {}, "bad base URL"),
        ((src, store, "1.0.0.0", "home", "file:///tmp"), {}, "bad base URL"),
        ((src, store, "1.0.0.0", "home", "http://h/?a=b"), {}, "query"),
        ((src, store, "1.0.0.0", "home", "http://h/", "--new-exe", str(tmp_path / "no.exe")), {},
         "no such file"),
    ]
    for args, _, message in cases:
        r = publish(*args)
        assert r.returncode == 1, args
        assert message in r.stderr, (args, r.stderr)
    assert os.listdir(store) == []


@pytest.mark.parametrize("name,message", [
    ("a..b.txt", "'..'"),            # the updater would skip it
    ("quorbin_new.exe", "keep one"),
    ("CON.txt", "device name"),
    ("sub/lpt9", "device name"),
    ("notes.", "dot or a space"),
    ("sub /a.txt", "dot or a space"),
    ("User Data/config/config.ini", "keeps for itself"),
    (".UPDATE/journal", "keeps for itself"),
    ("USERDA~1/x", "keeps for itself"),
])
def test_publish_refuses_names_the_updater_cannot_place(tmp_path, store, name, message):
    src = make_tree(tmp_path / "src", {"ok.txt": b"1", name: b"2"})
    new_exe = tmp_path / "n.exe"
    new_exe.write_bytes(b"MZ")
    r = publish(src, store, "1.0.0.0", "home", "http://h/", "--new-exe", str(new_exe))
    assert r.returncode == 1 and message in r.stderr, r.stderr
    assert not (store / "home" / "1.0.0.0").exists()


def test_publish_refuses_symlinks_and_existing_release(tmp_path, store):
    src = make_tree(tmp_path / "src", {"a.txt": b"a"})
    os.symlink("/etc/passwd", src / "link")
    r = publish(src, store, "1.0.0.0")
    assert r.returncode == 1 and "symbolic link" in r.stderr
    os.unlink(src / "link")
    assert publish(src, store, "1.0.0.0").returncode == 0
    first = (store / "home" / "1.0.0.0" / "manifest.ini").read_bytes()
    (src / "a.txt").write_bytes(b"changed")
    r = publish(src, store, "1.0.0.0")
    assert r.returncode == 1 and "--force" in r.stderr
    assert (store / "home" / "1.0.0.0" / "manifest.ini").read_bytes() == first
    assert publish(src, store, "1.0.0.0", "home", "http://127.0.0.1:9/", "--force").returncode == 0
    assert (store / "home" / "1.0.0.0" / "manifest.ini").read_bytes() != first


def test_latest_follows_the_newest_version_in_number_order(tmp_path, store):
    src = make_tree(tmp_path / "src", {"a.txt": b"a"})
    for v in ["1.2.0.0", "1.10.0.0", "1.9.0.0"]:
        assert publish(src, store, v).returncode == 0
    assert manifest_values((store / "home" / "latest.ini").read_bytes())["ver"] == "1.10.0.0"


@pytest.fixture
def published(tmp_path, store, server):
    src = make_tree(tmp_path / "src", FILES)
    for v in ["1.2.0.0", "1.10.0.0", "1.9.0.0"]:
        assert publish(src, store, v, "home", server.base).returncode == 0
    beta = make_tree(tmp_path / "beta", {"beta.txt": b"beta"})
    assert publish(beta, store, "2.0.0.0", "beta", server.base).returncode == 0
    return server


QUERIES = [
    # (v, s, expected answer, expected ver in the body or None for empty)
    ("1.0.0.0", "home", "update", "1.10.0.0"),
    ("1.9.65535.65535", "home", "update", "1.10.0.0"),
    ("1.10.0.0", "home", "current", "1.10.0.0"),
    ("3.0.0.0", "home", "current", "1.10.0.0"),
    ("1.2.3", "home", "update", "1.10.0.0"),          # not a version: newest
    ("garbage", "home", "update", "1.10.0.0"),
    ("1%2E0%2E0%2E0", "home", "update", "1.10.0.0"),  # percent-encoded
    ("1.0.0.0", "beta", "update", "2.0.0.0"),
    ("2.0.0.0", "beta", "current", "2.0.0.0"),
    ("1.0.0.0", "nosuch", "empty", None),
    ("1.0.0.0", "..%2Fhome", "empty", None),
    ("1.0.0.0", "../home", "empty", None),
]


@pytest.mark.parametrize("v,s,answer,ver", QUERIES)
def test_query_answers(published, v, s, answer, ver):
    status, headers, body = published.query(a="r", m="0123abcd", v=v, s=s, instapp=0,
                                            nocache="0x12345678")
    assert status == 200
    if ver is None:
        assert body == b""
    else:
        assert manifest_values(body)["ver"] == ver
    entry = published.log_entries("query")[-1]
    assert entry["answer"] == answer
    assert entry["query"]["s"] == s.replace("%2F", "/")


def test_query_without_channel_is_home_and_when_current_empty(published, store, tmp_path):
    status, _, body = published.get("/update.php?a=r&v=1.0.0.0")
    assert status == 200 and manifest_values(body)["ver"] == "1.10.0.0"
    other = Server(store, tmp_path, "--when-current", "empty")
    try:
        assert other.query(a="r", v="1.10.0.0", s="home")[2] == b""
        assert manifest_values(other.query(a="r", v="1.9.0.0", s="home")[2])["ver"] == "1.10.0.0"
    finally:
        assert other.stop() == 0


@pytest.mark.parametrize("target", [
    # As the updater sends it: "+", "%" and the nocache value's spaces encoded.
    "/update.php?a=r&m=MID%2B1%2541&v=1.2.0.0&s=home&instapp=1&nocache=0x%20%20123456",
    # From a client that escapes nothing: a "+" stays a "+", raw spaces are
    # taken into the target.
    "/update.php?a=r&m=MID+1%2541&v=1.2.0.0&s=home&instapp=1&nocache=0x  123456",
], ids=["encoded", "unescaped"])
def test_query_log_has_raw_line_and_decoded_values(published, target):
    raw = "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target
    with socket.create_connection(("127.0.0.1", published.port), timeout=10) as sock:
        sock.sendall(raw.encode("ascii"))
        reply = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            reply += chunk
    head, _, body = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200")
    assert manifest_values(body)["ver"] == "1.10.0.0"
    entry = published.log_entries("query")[-1]
    assert entry["request_line"] == raw.split("\r\n")[0]
    assert entry["query"] == {"a": "r", "m": "MID+1%41", "v": "1.2.0.0", "s": "home",
                              "instapp": "1", "nocache": "0x  123456"}
    assert entry["served_version"] == "1.10.0.0"


def test_package_download_with_ranges(published):
    _, _, body = published.query(a="r", v="1.0.0.0", s="home")
    values = manifest_values(body)
    path = values["url"][len(published.base):]
    status, headers, whole = published.get(path)
    assert status == 200 and headers["Accept-Ranges"] == "bytes"
    assert hashlib.md5(whole).hexdigest() == values["md5"]
    size = len(whole)

    status, headers, _ = published.get(path, method="HEAD")
    assert status == 200 and int(headers["Content-Length"]) == size

    # Segments as a segmented downloader asks for them, put back together.
    cut = [0, 1, 4096, size // 2, size - 1, size]
    parts = []
    for start, end in zip(cut, cut[1:]):
        status, headers, part = published.get(path, {"Range": "bytes=%d-%d" % (start, end - 1)})
        assert status == 206
        assert headers["Content-Range"] == "bytes %d-%d/%d" % (start, end - 1, size)
        parts.append(part)
    assert hashlib.md5(b"".join(parts)).hexdigest() == values["md5"]

    cases = [
        ("bytes=%d-" % (size - 10), 206, whole[-10:]),
        ("bytes=-10", 206, whole[-10:]),
        ("bytes=10-5", 200, whole),               # not satisfiable as written: whole file
        ("bytes=0-0,5-6", 200, whole),            # several ranges: whole file
        ("bytes=0-%d" % (size + 100), 206, whole),  # end past the file is cut
        ("bytes=%d-" % size, 416, b""),
    ]
    for header, want_status, want_body in cases:
        status, headers, got = published.get(path, {"Range": header})
        assert status == want_status, header
        assert got == want_body, header
        if status == 416:
            assert headers["Content-Range"] == "bytes */%d" % size

    with zipfile.ZipFile(io.BytesIO(whole)) as z:
        assert z.read("readme.txt") == FILES["readme.txt"]
    files = published.log_entries("file")
    assert any(e["status"] == 206 and e["range"] == "bytes=1-4095" for e in files)


@pytest.mark.parametrize("path", ["/../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/home/..%2F..%2Fx",
                                  "/home", "/home/", "/home/1.10.0.0/.tmp-x", "//etc/passwd",
                                  "/home%5C1.10.0.0%5Cmanifest.ini"])
def test_files_outside_or_hidden_are_not_served(published, path):
    status, _, _ = published.get(path)
    assert status == 404


def test_store_files_are_served_for_static_use(published):
    status, _, body = published.get("/home/latest.ini")
    assert status == 200 and manifest_values(body)["ver"] == "1.10.0.0"


def test_sigterm_ends_cleanly(store, tmp_path):
    srv = Server(store, tmp_path)
    assert srv.get("/update.php?a=r&v=1.0.0.0&s=home")[0] == 200
    assert srv.stop() == 0
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", srv.port), timeout=2).close()


def test_server_refuses_missing_store(tmp_path):
    r = subprocess.run([PYTHON, SERVER, "--store", str(tmp_path / "nope")], capture_output=True,
                       text=True, timeout=30)
    assert r.returncode == 1 and "no such store" in r.stderr


def test_static_nginx_serves_the_store(tmp_path, store):
    """The nginx recipe of docs/server.md, run for real."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        pytest.skip("nginx not installed")
    port = free_port()
    base = "http://127.0.0.1:%d" % port
    src = make_tree(tmp_path / "src", FILES)
    for v in ["1.9.0.0", "1.10.0.0"]:
        assert publish(src, store, v, "home", base).returncode == 0
    conf = tmp_path / "nginx.conf"
    conf.write_text("""
daemon off;
master_process off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log;
events {}
http {
    access_log off;
    client_body_temp_path %(dir)s/body;
    proxy_temp_path %(dir)s/proxy;
    fastcgi_temp_path %(dir)s/fastcgi;
    uwsgi_temp_path %(dir)s/uwsgi;
    scgi_temp_path %(dir)s/scgi;
    server {
        listen 127.0.0.1:%(port)d;
        location = /update.php {
            if ($arg_s !~ "^[A-Za-z0-9_-][A-Za-z0-9._-]*$") { return 200 ""; }
            rewrite ^ /$arg_s/latest.ini? last;
        }
        location / { root %(store)s; }
    }
}
""" % {"dir": tmp_path, "port": port, "store": store})
    proc = subprocess.Popen([nginx, "-c", str(conf), "-p", str(tmp_path)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        end = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                assert proc.poll() is None, proc.stderr.read()
                assert time.monotonic() < end, "nginx did not start"
                time.sleep(0.05)

        def get(path, headers=None):
            req = urllib.request.Request(base + path, headers=headers or {})
            try:
                with NO_PROXY.open(req, timeout=10) as r:
                    return r.status, r.read()
            except urllib.error.HTTPError as e:
                return e.code, e.read()

        status, body = get("/update.php?a=r&m=x&v=1.9.0.0&s=home&instapp=0&nocache=0x%20%201")
        assert status == 200
        values = manifest_values(body)
        assert values["ver"] == "1.10.0.0"
        status, package = get(values["url"][len(base):])
        assert status == 200 and hashlib.md5(package).hexdigest() == values["md5"]
        status, part = get(values["url"][len(base):], {"Range": "bytes=10-19"})
        assert status == 206 and part == package[10:20]
        assert get("/update.php?a=r&v=1.0.0.0&s=..%2Fhome") == (200, b"")
        assert get("/update.php?a=r&v=1.0.0.0&s=.hidden") == (200, b"")
        assert get("/update.php?a=r&v=1.0.0.0&s=nosuch")[0] == 404
    finally:
        proc.terminate()
        proc.wait(timeout=15)


def umask():
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def store_modes(store):
    modes = set()
    for folder, _, files in os.walk(store):
        modes.update(stat.S_IMODE(os.stat(os.path.join(folder, f)).st_mode) for f in files)
    return modes


def get_from(base, path):
    try:
        with NO_PROXY.open(base + path, timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def test_stock_nginx_serves_the_store_also_after_a_rollout(tmp_path, store):
    """Debian's own nginx.conf, workers as www-data, including the file
    tools/publish --nginx-conf writes: the manifest, the packages, the delta
    and the rollout answers, before and right after tools/rollout. Store
    files have the mode the umask gives, so the workers can read them."""
    port = free_port()
    base = "http://127.0.0.1:%d" % port
    conf = tmp_path / "store.conf"
    old = make_tree(tmp_path / "old", {"a.txt": b"old", "b.txt": b"same"})
    new = make_tree(tmp_path / "new", {"a.txt": b"new", "b.txt": b"same"})
    assert publish(old, store, "1.0.0.0", "home", base).returncode == 0
    r = publish(new, store, "1.1.0.0", "home", base, "--delta", "--rollout", "0",
                *nginx_arguments(conf, port))
    assert r.returncode == 0, r.stderr
    assert store_modes(store) == {0o666 & ~umask()}
    machine = "%050X" % 12345
    nginx = StockNginx(str(conf), port).start()
    try:
        status, body = get_from(base, query_path("1.0.0.0", machine))
        assert status == 200 and manifest_values(body)["ver"] == "1.0.0.0"
        r = rollout(store, "1.1.0.0", 100, "home", *nginx_arguments(conf, port))
        assert r.returncode == 0, r.stderr
        assert store_modes(store) == {0o666 & ~umask()}
        nginx.reload()
        for v, kind in (("1.0.0.0", "delta"), ("0.9.0.0", "full")):
            status, body = get_from(base, query_path(v, machine))
            values = manifest_values(body)
            assert status == 200 and values["ver"] == "1.1.0.0"
            assert ("/delta/1.0.0.0/" in values["url"]) == (kind == "delta")
            status, package = get_from(base, values["url"][len(base):])
            assert status == 200 and hashlib.md5(package).hexdigest() == values["md5"]
        assert get_from(base, "/home/latest.ini")[0] == 200
    finally:
        nginx.stop()
    logged = [json.loads(line) for line in open(nginx_log(conf))]
    assert {e["status"] for e in logged} == {200}


# Served to nobody: links below the store (out of it or not), keys, hidden names.
REFUSED = ["/home/1.10.0.0/passwd", "/home/etc/passwd", "/home/inside.ini",
           "/home/1.10.0.0/signing.pem", "/home/1.10.0.0/signing%2Epem",
           "/home/1.10.0.0/release.KEY", "/home/1.10.0.0/bundle.p12", "/home/.secret"]


@pytest.mark.parametrize("kind", ["update_server", "nginx"])
def test_links_keys_and_hidden_files_are_not_served(tmp_path, store, kind):
    port = free_port()
    conf = tmp_path / "store.conf"
    src = make_tree(tmp_path / "src", FILES)
    r = publish(src, store, "1.10.0.0", "home", "http://127.0.0.1:%d" % port,
                *nginx_arguments(conf, port))
    assert r.returncode == 0, r.stderr
    release = store / "home" / "1.10.0.0"
    os.symlink("/etc/passwd", release / "passwd")
    os.symlink("/etc", store / "home" / "etc")
    os.symlink("1.10.0.0/manifest.ini", store / "home" / "inside.ini")
    for name in ("signing.pem", "release.KEY", "bundle.p12"):
        (release / name).write_bytes(b"-----BEGIN PRIVATE KEY-----\n")
    (store / "home" / ".secret").write_bytes(b"secret")
    served = (Server(store, tmp_path, "--port", str(port)) if kind == "update_server"
              else start_nginx(conf))
    try:
        base = "http://127.0.0.1:%d" % port
        assert get_from(base, "/home/1.10.0.0/manifest.ini")[0] == 200
        assert get_from(base, query_path("1.0.0.0", "unknown"))[0] == 200
        for path in REFUSED:
            status, body = get_from(base, path)
            # nginx refuses a link with 403, the rest (and the server all) with 404.
            assert status in ((403, 404) if kind == "nginx" else (404,)), path
            assert b"root:" not in body and b"PRIVATE" not in body
    finally:
        served.stop()


def test_one_huge_query_is_logged_once_and_cut(published):
    """A 65,055-byte request line adds one short line to the log."""
    published.get("/home/latest.ini")
    before = published.log.stat().st_size
    filler = "A" * (65055 - len("GET /update.php?a=r&m=&v=1.0.0.0&s=home HTTP/1.1"))
    target = "/update.php?a=r&m=%s&v=1.0.0.0&s=home" % filler
    line = "GET %s HTTP/1.1" % target
    assert len(line) == 65055
    status, _, body = published.get(target)
    assert status == 200 and manifest_values(body)["ver"] == "1.10.0.0"
    added = published.log.read_bytes()[before:]
    assert added.count(b"\n") == 1
    assert len(added) < 2500, len(added)
    entry = json.loads(added)
    assert entry["request_line"] == line[:1024] + "..."
    assert entry["query"]["m"] == filler[:256] + "..."
    assert entry["query"]["s"] == "home" and entry["channel"] == "home"


def test_broken_and_idle_connections_end_quietly(store, tmp_path):
    """Clients that reset mid-request or mid-body leave nothing on stderr; a
    connection idle past --idle-timeout is closed by the server."""
    (store / "home").mkdir()
    (store / "home" / "big.bin").write_bytes(os.urandom(8 << 20))
    srv = Server(store, tmp_path, "--idle-timeout", "1")

    def reset(sock):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()

    try:
        for _ in range(3):
            sock = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            sock.sendall(b"GET /home/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            assert sock.recv(100).startswith(b"HTTP/1.1 200")
            reset(sock)
            sock = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            sock.sendall(b"GET /update.php?a=r")
            reset(sock)
        idle = socket.create_connection(("127.0.0.1", srv.port), timeout=20)
        idle.sendall(b"GET /update.php?a=r&v=1.0.0.0 HTTP/1.1\r\nHost: x\r\n\r\n")
        reply = b""
        while True:
            chunk = idle.recv(65536)  # the answer, then the end the server makes
            if not chunk:
                break
            reply += chunk
        assert reply.startswith(b"HTTP/1.1 200")
        idle.close()
        assert srv.get("/update.php?a=r&v=1.0.0.0")[0] == 200
    finally:
        assert srv.stop() == 0
    assert srv.proc.stderr.read() == ""


def test_a_log_rotated_away_is_written_anew(published):
    """The server keeps its log open; after a rotation (the log renamed, as
    logrotate does) the next request goes into a new file of the old name."""
    published.query(a="r", v="1.0.0.0", s="home")
    rotated = published.log.with_name(published.log.name + ".1")
    os.rename(published.log, rotated)
    published.query(a="r", v="1.9.0.0", s="home")
    assert [e["query"]["v"] for e in published.log_entries("query")] == ["1.9.0.0"]
    assert json.loads(rotated.read_text().splitlines()[-1])["query"]["v"] == "1.0.0.0"
