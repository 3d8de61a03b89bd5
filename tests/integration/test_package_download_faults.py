"""The update package's download over a bad network, under Wine: the
updater built with a short stall time (12 s) against nginx, with our fault
proxy between them (cuts, stalls, a server restart, the updater killed), and
the resume record that it keeps in APPDIR\\.update\\download between runs."""
import hashlib
import io
import os
import random
import re
import shutil
import signal
import struct
import time
import urllib.request
import zipfile

import pytest

from tests.servers.fault_proxy import FaultProxy
from test_update_run import NEW, manifest, server, update_host  # noqa: F401
from update_rig import AppDir, wait_for

MB = 1 << 20
SIZE = 50 * MB
CONNECTIONS = 4   # the quick build's setting
PIECE = 256 << 10  # what one connection can lose in flight at a cut; the first range
PROBE = 256 << 10  # the first range of a fresh download, whose answer names the size


class Package:
    """A stored ZIP of about `size` bytes: one entry of seeded random data."""

    def __init__(self, size, seed):
        self.payload = random.Random(seed).randbytes(size - 200)
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            z.writestr("payload.bin", self.payload)
        self.data = out.getvalue()
        self.md5 = hashlib.md5(self.data).hexdigest()


@pytest.fixture(scope="module")
def packages():
    return {seed: Package(SIZE, seed) for seed in (1, 2)}


class QuickAppDir(AppDir):
    @property
    def qbupdate(self):
        return os.path.join(self.win32_dir, "tests", "apps", "qbupdate_quick.exe")

    @property
    def download_dir(self):
        return os.path.join(self.path, ".update", "download")

    def downloads(self):
        d = self.download_dir
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def switches(self):
        _, _, hwnd = self.start_app("--on-ready=exit", "--max-lifetime-ms=300000")
        return self.updater_switches(0, hwnd)

    def run(self, timeout=400):
        return self.run_updater(*self.switches(), timeout=timeout)

    def installed(self):
        p = os.path.join(self.path, "payload.bin")
        return open(p, "rb").read() if os.path.exists(p) else None


@pytest.fixture
def app(wine_session, tmp_path, win32_dir):
    app = QuickAppDir(wine_session, tmp_path, win32_dir, version="1.0.0.0")
    app.clear_temp()
    yield app
    app.close()


def stall_midway(app, rig, switches=None):
    """One run that stalls after a third of the package and ends on it."""
    rig.proxy.rate = 8 * MB
    proc = app.popen(app.qbupdate, *(switches or app.switches()), env=app.record_env())
    wait_for(lambda: rig.proxy.served > SIZE // 3, 180, "a third of the package")
    rig.proxy.stall()
    assert proc.wait(timeout=240) == 0
    rig.proxy.resume()
    rig.proxy.rate = None


class Rig:
    """nginx serves the packages, the proxy stands between it and the
    updater, the update host names the release."""

    def __init__(self, server, nginx):
        self.server = server
        self.nginx = nginx
        self.proxy = FaultProxy(("127.0.0.1", nginx.port)).start()
        self.package = None

    def publish(self, package, name="quorbin-1.2.zip", direct=False):
        """direct: the manifest names nginx itself, not the proxy."""
        self.nginx.add_file(name, package.data)
        self.package = package
        url = "http://127.0.0.1:%d/%s" % (self.nginx.port, name) if direct else self.proxy.url("/" + name)
        self.server.route("/update.php", body=manifest(NEW, package.md5, url))

    def package_requests(self):
        return [e for e in self.nginx.access_log() if e["request"].startswith("GET /quorbin")]

    def mark(self):
        """nginx's serial number of a new connection: every connection
        opened before has a lower one, whenever its requests are logged (a
        request cut by a stall may be logged late)."""
        urllib.request.urlopen(self.nginx.add_file("qb-mark", b"mark")).read()
        (entry,) = wait_for(lambda: [e for e in self.nginx.access_log() if e["request"].startswith("GET /qb-mark")],
                            30, "the mark in nginx's log")
        return entry["connection"]

    def package_requests_since(self, mark):
        """The package requests on connections opened after the mark, in
        the order they were sent: by connection, then on each connection."""
        found = [e for e in self.package_requests() if e["connection"] > mark]
        return sorted(found, key=lambda e: (e["connection"], e["connection_requests"]))


@pytest.fixture
def rig(server, make_nginx):  # noqa: F811
    rig = Rig(server, make_nginx(tls=False))
    yield rig
    rig.proxy.stop()


def resume_marker_at_end(path):
    marker = "56656C6D6F726961-86C36F73-2C25-4a7d-91EA-F5581018A42D".encode("utf-16-le")
    with open(path, "rb") as f:
        f.seek(-len(marker), os.SEEK_END)
        return f.read() == marker


def test_a_whole_download_installs_and_leaves_no_download_behind(app, rig, packages):
    rig.publish(packages[1])
    # Slow enough that one connection would take seconds: all of them open.
    rig.proxy.rate = 8 * MB
    assert app.run() == 1
    assert app.installed() == packages[1].payload
    assert app.driver_lines()[-1] == "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
    assert not os.path.exists(app.download_dir)
    requests = rig.package_requests()
    # The first request asks for the start, then every block for itself up
    # to its last byte, on further connections too.
    assert requests[0]["range"] == "bytes=0-%d" % (PROBE - 1), requests
    assert all(re.fullmatch(r"bytes=\d+-\d+", e["range"] or "") for e in requests), requests
    assert len({e["connection"] for e in requests}) >= CONNECTIONS, requests
    # No block is split below what its connection's answer still brings:
    # nothing comes twice but what is in flight at the end.
    assert rig.proxy.served <= SIZE + CONNECTIONS * PIECE, rig.proxy.served


def test_a_package_from_a_fast_server_is_shared_by_all_connections_at_once(app, rig, packages):
    # No first answer can tell a fast server from one that sends each
    # answer's first second at once and then holds a rate: the connections
    # open as soon as the first answer names the size.
    rig.publish(packages[2], direct=True)
    assert app.run() == 1
    assert app.installed() == packages[2].payload
    requests = rig.package_requests()
    # The start, then one request for each connection's block, which
    # together tile the rest once.
    ranges = [tuple(map(int, re.fullmatch(r"bytes=(\d+)-(\d+)", e["range"]).groups())) for e in requests]
    assert ranges[0] == (0, PROBE - 1), requests
    assert len(ranges) == 1 + CONNECTIONS, requests
    tiles = sorted(ranges)
    assert tiles[-1][1] == len(packages[2].data) - 1, requests
    assert all(x[1] + 1 == y[0] for x, y in zip(tiles, tiles[1:])), requests
    assert len({e["connection"] for e in requests}) > 1, requests


def run_until_installed(app, most_runs):
    """Starts the updater until it installs; returns the exit codes."""
    codes = []
    while len(codes) < most_runs:
        codes.append(app.run())
        if codes[-1] == 1:
            break
    return codes


def test_ten_cuts_cost_at_most_a_piece_per_connection_each(app, rig, packages):
    rig.publish(packages[1])
    cuts = sorted(random.Random(11).sample(range(MB, SIZE - MB), 10))
    rig.proxy.cut_at(cuts)
    # Slow enough that the cuts land while all connections are busy.
    rig.proxy.rate = 8 * MB
    codes = run_until_installed(app, 2)
    assert codes[-1] == 1, codes
    assert rig.proxy.cuts_done == 10
    assert app.installed() == rig.package.payload
    assert rig.proxy.served <= SIZE + 10 * CONNECTIONS * PIECE, rig.proxy.served


def test_a_stall_ends_the_run_and_the_next_start_completes(app, rig, packages):
    rig.publish(packages[1])
    rig.proxy.rate = 8 * MB
    switches = app.switches()
    started = time.monotonic()
    proc = app.popen(app.qbupdate, *switches, env=app.record_env())
    wait_for(lambda: rig.proxy.served > SIZE // 3, 180, "a third of the package")
    rig.proxy.stall()
    assert proc.wait(timeout=240) == 0
    seconds = time.monotonic() - started
    log = app.log_lines()
    assert any(l.startswith("Return by stall timeout.") for l in log), log[-10:]
    # Progress at most about once a second (and once per finished block),
    # not once per piece of 32 KiB.
    progress = [l for l in log if l.startswith("ReceivedData, ReceivedSize:")]
    assert 1 <= len(progress) <= seconds + 2 * 10, len(progress)
    # The run says why it ended.
    last = app.driver_lines()[-1]
    # What arrived stays, and the line says so.
    assert re.fullmatch(r"\[update\] Run Update\.\.\.Package download stopped: no byte came for "
                        r"12 s; \d+ bytes kept to go on from", last), last
    (name,) = app.downloads()
    assert name == rig.package.md5[:16]
    assert resume_marker_at_end(os.path.join(app.download_dir, name))
    rig.proxy.resume()
    rig.proxy.rate = None
    assert app.run() == 1
    assert app.installed() == rig.package.payload
    assert app.downloads() == []


def test_after_a_stall_the_next_start_fetches_only_the_rest(app, rig, packages):
    from test_download_common import read_resume_record
    rig.publish(packages[1])
    stall_midway(app, rig)
    (name,) = app.downloads()
    blocks = read_resume_record(os.path.join(app.download_dir, name), len(rig.package.data))
    missing = [(b["start"] + b["received"], b["end"]) for b in blocks if b["start"] + b["received"] <= b["end"]]
    rest = sum(end + 1 - start for start, end in missing)
    # Most of what was served by the stall is kept (a piece per connection
    # was in flight).
    assert rest <= SIZE - SIZE // 3 + CONNECTIONS * PIECE
    mark, lines = rig.mark(), len(app.log_lines())
    assert app.run() == 1
    # The first range (dropped: the file goes on elsewhere), then only ranges
    # inside what the record lacks; by nginx's own log, which counts what it
    # was asked for whatever the load did to the timing.
    first, *others = rig.package_requests_since(mark)
    assert first["range"] == "bytes=0-%d" % (PIECE - 1), first
    for e in others:
        a, b = map(int, re.fullmatch(r"bytes=(\d+)-(\d+)", e["range"]).groups())
        assert any(start <= a and b <= end for start, end in missing), (e["range"], missing)
    # A retried range asks again at most for what its connection had in flight.
    assert sum(e["bytes"] for e in others) <= rest + CONNECTIONS * PIECE, (others, rest)
    # The resumed run starts at once: no retry timer stands before its blocks.
    assert not any("retries in" in l for l in app.log_lines()[lines:])


def planted_whole_file(size):
    """Garbage of the package's size with a resume record that calls all of
    it received: an engine that believed it would read nothing more."""
    marker = "56656C6D6F726961-86C36F73-2C25-4a7d-91EA-F5581018A42D".encode("utf-16-le")
    block = struct.pack("<iiqqq", 0, 0, 0, size - 1, size)
    return b"\x5a" * size + struct.pack("<I", 1) + block + struct.pack("<I", 36) + marker


@pytest.mark.parametrize("where", ["file replaced", "folder replaced"])
def test_a_download_the_updater_did_not_leave_is_not_resumed(app, rig, packages, where):
    rig.publish(packages[1])
    stall_midway(app, rig)
    (name,) = app.downloads()
    # The old folder is kept aside until the planted one is in place: the
    # host file system hands a freed inode number, which Wine reports as the
    # file index, to the next file made (NTFS adds a sequence number).
    aside = app.download_dir + ".old"
    if where == "folder replaced":
        os.rename(app.download_dir, aside)
        os.makedirs(app.download_dir)
    planted = os.path.join(app.download_dir, name + ".planted")
    with open(planted, "wb") as f:
        f.write(planted_whole_file(len(rig.package.data)))
    os.replace(planted, os.path.join(app.download_dir, name))
    shutil.rmtree(aside, ignore_errors=True)
    served = rig.proxy.served
    assert app.run() == 1
    assert app.installed() == rig.package.payload
    # Downloaded afresh: the whole package came again.
    assert rig.proxy.served - served >= SIZE


def test_a_server_restarted_midway(app, rig, packages, make_nginx):
    rig.publish(packages[1])
    rig.proxy.rate = 8 * MB
    proc = app.popen(app.qbupdate, *app.switches(), env=app.record_env())
    wait_for(lambda: rig.proxy.served > SIZE // 3, 180, "a third of the package")
    rig.nginx.stop()
    time.sleep(2)
    again = make_nginx(tls=False)
    again.add_file("quorbin-1.2.zip", rig.package.data)
    rig.proxy.upstream = ("127.0.0.1", again.port)
    code = proc.wait(timeout=300)
    if code != 1:
        code = app.run()
    assert code == 1
    assert app.installed() == rig.package.payload


def test_killed_five_times_then_a_clean_run_installs(app, rig, packages):
    rig.publish(packages[1])
    rig.proxy.rate = 4 * MB
    switches = app.switches()
    sizes = []
    for _ in range(5):
        start = rig.proxy.served
        proc = app.popen(app.qbupdate, *switches, env=app.record_env())
        wait_for(lambda: rig.proxy.served > start + 4 * MB, 180, "4 MB more")
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=30)
        (name,) = app.downloads()
        sizes.append(os.path.getsize(os.path.join(app.download_dir, name)))
    # The file kept its place and its size: the package plus its record,
    # of as many blocks as there were connections at the kill.
    records = {114 + 32 * n for n in range(1, 11)}
    assert all(s - len(rig.package.data) in records for s in sizes), sizes
    rig.proxy.rate = None
    assert app.run_updater(*switches, timeout=400) == 1
    assert app.installed() == rig.package.payload
    assert app.downloads() == []


def test_a_changed_release_drops_the_old_download(app, rig, packages):
    rig.publish(packages[1])
    stall_midway(app, rig)
    assert app.downloads() == [packages[1].md5[:16]]
    rig.publish(packages[2])
    served = rig.proxy.served
    assert app.run() == 1
    assert app.installed() == packages[2].payload
    assert app.downloads() == []
    assert rig.proxy.served - served >= SIZE


def test_a_metalink_url_downloads_from_its_mirrors_and_resumes(app, rig, packages):
    from tests.servers.metalink import METALINK_TYPE, metalink_document
    package = packages[2]
    for name in ("a/quorbin-1.2.zip", "b/quorbin-1.2.zip"):
        rig.nginx.add_file(name, package.data)
    document = metalink_document([("quorbin-1.2.zip", [
        ("http", rig.proxy.url("/a/quorbin-1.2.zip")), ("http", rig.proxy.url("/b/quorbin-1.2.zip"))])])
    url = rig.server.route("/quorbin-1.2.metalink", body=document, content_type=METALINK_TYPE)
    rig.server.route("/update.php", body=manifest(NEW, package.md5, url))
    # The mirrors stall midway: the run ends, its record stays.
    stall_midway(app, rig)
    assert app.downloads() == [package.md5[:16]]
    assert app.run() == 1
    assert app.installed() == package.payload
    assert app.downloads() == []
    mirrors = {e["request"].split()[1] for e in rig.nginx.access_log()}
    assert mirrors == {"/a/quorbin-1.2.zip", "/b/quorbin-1.2.zip"}, mirrors
