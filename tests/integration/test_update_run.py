"""The whole update under Wine: qbupdate.exe against an update server on the
build's update host (127.0.0.1:18470), with the test application as the
running application. Each failure row of the run, the first update with its
hand-over, the schedule, and hostile manifests and packages."""
import hashlib
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse
import zipfile

import pytest

from update_rig import (UPDATE_PORT, contract, field, read_record, set_version,
                        update_host_lock, wait_for)

OLD = "1.0.0.0"
NEW = "1.2.0.0"


def make_zip(entries):
    """A package made by Python's zipfile: {name: bytes or None for a directory}."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data)
    return out.getvalue()


def manifest(ver=NEW, md5="", url="", extra=""):
    return ("[main]\r\nver=%s\r\nmd5=%s\r\nurl=%s\r\n%s" % (ver, md5, url, extra)).encode()


class Release:
    """What the update server hands out: a manifest and a package."""

    def __init__(self, server):
        self.server = server

    def publish(self, package, ver=NEW, md5=None, url=None):
        md5 = hashlib.md5(package).hexdigest() if md5 is None else md5
        url = url or self.server.route("/pkg/update.zip", body=package, ranges=True)
        self.server.route("/update.php", body=manifest(ver, md5, url))
        return url

    def queries(self):
        return [r for r in self.server.requests if r.path == "/update.php"]


@pytest.fixture
def update_host():
    with update_host_lock():
        yield


@pytest.fixture
def server(update_host, make_http_server):
    try:
        return make_http_server(port=UPDATE_PORT)
    except OSError as e:
        pytest.fail("the update host port %d is taken: %s" % (UPDATE_PORT, e))


@pytest.fixture
def release(server):
    return Release(server)


@pytest.fixture
def app(make_app):
    return make_app(version=OLD)


def run(app, hand_over=False, cid="home", **kw):
    """Runs the updater for an application that sits with its window; without
    hand_over the updater is not given the application's pid (app-ppid 0)."""
    _, app_pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    return app.run_updater(*app.updater_switches(app_pid if hand_over else 0, hwnd, cid), **kw)


def test_first_update_hands_over_to_the_application(app, release, tmp_path):
    package = make_zip({"readme.txt": b"new readme\n", "bin/": None, "bin/tool.dll": b"\x00" * 5000,
                        "data/deep/file.dat": os.urandom(70000)})
    release.publish(package)
    app.write_config("[main]\r\ninst_app=1\r\n")

    # The application starts the updater itself, as in the field.
    # The test application's own switches; it passes the level on.
    proc = app.launch_app_with_updater("--cid=home",
                                       "--log-level=%d" % contract.value("kLogLevelDownload"),
                                       "--on-ready=exit")
    relaunched = wait_for(app.relaunch_lines, 90, "the relaunch")[0]
    assert proc.wait(timeout=30) == 0
    started = next(l for l in read_record(app.record) if l.startswith("updater-started "))
    assert field(relaunched, "upid") == field(started, "pid")
    assert field(relaunched, "uver") == OLD
    assert field(relaunched, "cmdline").endswith(
        "  --app-updated --app-upid=%s --app-uver=%s" % (field(started, "pid"), OLD))
    ended = wait_for(lambda: next((l for l in read_record(app.record)
                                   if l.startswith("upid-exit ")), None), 60, "updater exit")
    assert field(ended, "code") == "1"

    # The query, exactly as formatted, with the machine id and version.
    (query,) = release.queries()
    values = dict(urllib.parse.parse_qsl(query.query, keep_blank_values=True))
    assert list(values) == ["a", "m", "v", "s", "instapp", "nocache"]
    assert values["a"] == "r" and values["v"] == OLD and values["s"] == "home"
    assert values["instapp"] == "1"
    assert len(values["m"]) == 50 and values["m"] == values["m"].upper()
    assert_nocache_is_the_tick_count(query.target)

    assert open(os.path.join(app.path, "readme.txt"), "rb").read() == b"new readme\n"
    assert os.path.getsize(os.path.join(app.path, "bin", "tool.dll")) == 5000
    assert os.path.isfile(os.path.join(app.path, "data", "deep", "file.dat"))
    lctime = int(app.config()["update"]["lctime"])
    assert abs(lctime - time.time()) < 120
    assert app.driver_lines()[-1] == "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
    assert app.temp_files() == []


def assert_nocache_is_the_tick_count(target):
    """"0x", then the tick count in decimal right-aligned in 8 places, its
    padding spaces percent-encoded; last in the query."""
    m = re.search(r"&nocache=0x((?:%20)*)(-?[0-9]+)$", target)
    assert m, target
    pads, digits = len(m.group(1)) // 3, m.group(2)
    assert pads + len(digits) == max(8, len(digits)), target
    # GetTickCount counts the milliseconds since the machine started, as
    # /proc/uptime does; printed signed, so from 2^31 on it is negative.
    with open("/proc/uptime") as f:
        ticks = int(float(f.read().split()[0]) * 1000) & 0xFFFFFFFF
    ticks -= (ticks & 0x80000000) << 1
    assert 0 <= ticks - int(digits) < 300000, (target, ticks)


def test_second_start_within_a_day_does_not_ask(app, release):
    release.publish(make_zip({"a.txt": b"a"}))
    assert run(app) == 1
    release.server.clear_requests()
    assert run(app) == 0
    assert app.driver_lines()[-1] == "[update] Run Update...Check Update Failed"
    assert release.queries() == []


def test_no_hand_over_without_application_pid(app, release):
    release.publish(make_zip({"a.txt": b"a"}))
    proc, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=60000")
    assert app.run_updater(*app.updater_switches(None, hwnd)) == 1
    assert os.path.exists(os.path.join(app.path, "a.txt"))
    assert "lctime" in app.config()["update"]
    time.sleep(1)
    assert proc.poll() is None  # no message, nothing ended
    assert not any(l.startswith("message ") for l in read_record(app.record))
    assert app.relaunch_lines() == []


def test_other_copies_of_the_application_are_ended(app, release, tmp_path):
    release.publish(make_zip({"a.txt": b"a"}))
    # A copy inside the application directory (one elsewhere is another
    # installation: test_hardening_foreign_process.py).
    other = os.path.join(app.path, "bin")
    os.mkdir(other)
    other = type(tmp_path)(other)
    shutil.copy(app.exe, other / "QuorBin.EXE")
    copy = app.popen(str(other / "QuorBin.EXE"), "--second-copy",
                            "--record=" + app.win(tmp_path / "copy.txt"))
    wait_for(lambda: any(l.startswith("start ") for l in read_record(tmp_path / "copy.txt")), 60,
             "the second copy")
    assert run(app, hand_over=True) == 1
    assert copy.wait(timeout=30) == 0  # ended by force with exit code 0
    assert wait_for(app.relaunch_lines, 60, "the relaunch")


@pytest.mark.parametrize("ver", ["1.0.0.0", "0.9.9.9", "1.2.0", "1.2.0.0.0", "1.65536.0.0",
                                 "01.2.0.0", "newer"])
def test_manifest_version_not_newer_ends_quietly(app, release, ver):
    release.publish(make_zip({"a.txt": b"a"}), ver=ver)
    assert run(app) == 0
    assert app.driver_lines()[-1] == "[update] Run Update...DOWNLOAD URL TO TEMP FILE SUCCEEDED!"
    assert not os.path.exists(os.path.join(app.path, "a.txt"))
    assert not app.config().has_section("update")
    assert [r.path for r in release.server.requests] == ["/update.php"]
    assert app.temp_files() == []  # the manifest is deleted


def test_md5_in_capitals_matches(app, release):
    package = make_zip({"a.txt": b"a"})
    release.publish(package, md5=hashlib.md5(package).hexdigest().upper())
    assert run(app) == 1


NOT_A_ZIP = b"this is not an archive" * 100
RUN = "[update] Run Update..."


# Every failure ends the run with a line that names it; {md5} stands for
# the MD5 of the package served.
@pytest.mark.parametrize("case, last_line", [
    ("md5 differs", RUN + "Check ZIP MD5 FAILED: the package's MD5 is {md5}, the manifest's "
     + "0" * 32),
    # The archive is read while its digest is checked: its failure is told
    # only after a digest that matched.
    ("md5 differs, not a zip", RUN + "Check ZIP MD5 FAILED: the package's MD5 is {md5}, the "
     "manifest's " + "0" * 32),
    ("not a zip", RUN + "UNZIP PACKAGE FAILED: the archive does not open"),
    ("package 404", RUN + "Package download stopped: the server answered 404"),
    ("package cut", RUN + "Package download stopped: the connection failed"),
    ("manifest 404", RUN + "DOWNLOAD URL FAILED"),
    ("no url", RUN + "CHECK UPDATE INI ITEMS FAILED"),
    ("empty manifest", RUN + "CHECK UPDATE INI ITEMS FAILED"),
])
def test_failures_leave_nothing_applied(app, release, case, last_line):
    package = make_zip({"a.txt": b"a"})
    served = package
    if case == "md5 differs":
        release.publish(package, md5="0" * 32)
    elif case == "md5 differs, not a zip":
        served = NOT_A_ZIP
        release.publish(served, md5="0" * 32)
    elif case == "not a zip":
        release.publish(NOT_A_ZIP)
    elif case == "package 404":
        release.publish(package, url=release.server.route("/gone.zip", status=404))
    elif case == "package cut":
        release.publish(package, url=release.server.route("/cut.zip", body=package, cut_after=100))
    elif case == "manifest 404":
        release.server.route("/update.php", status=404)
    elif case == "no url":
        release.server.route("/update.php", body=manifest(NEW, "0" * 32, ""))
    else:
        release.server.route("/update.php", body=b"")
    last_line = last_line.format(md5=hashlib.md5(served).hexdigest(), size=len(served))
    assert run(app) == 0
    assert app.driver_lines()[-1] == last_line
    assert not os.path.exists(os.path.join(app.path, "a.txt"))
    assert not app.config().has_section("update")
    if case in ("md5 differs", "md5 differs, not a zip", "not a zip", "no url", "empty manifest"):
        assert app.temp_files() == []  # the manifest and the package file are deleted
    if case.startswith("md5 differs"):  # what was staged meanwhile goes too
        update_folder = os.path.join(app.path, ".update")
        left = os.listdir(update_folder) if os.path.exists(update_folder) else []
        assert [n for n in left if n != "download"] == []


def test_missing_version_resource_stops_before_the_network(app, release, win32_dir):
    shutil.copy(os.path.join(win32_dir, "tests", "apps", "quorbin_nover.exe"), app.exe)
    release.publish(make_zip({"a.txt": b"a"}))
    assert run(app) == 0
    assert app.driver_lines()[-1] == "[update] Run Update...Check File Version FAILED"
    assert release.server.requests == []


@pytest.mark.parametrize("name, why", [
    ("../escaped.txt", "parent reference"), ("sub/../../escaped2.txt", "parent reference"),
    ("/rooted.txt", "absolute path"), ("C:/drive.txt", "drive prefix"),
    ("a..b.txt", "parent reference"),
])
def test_a_hostile_name_fails_the_whole_package(app, release, tmp_path, name, why):
    release.publish(make_zip({"good.txt": b"good", name: b"x"}))
    assert run(app) == 0
    assert app.driver_lines()[-1] == \
        "[update] Run Update...UNZIP PACKAGE FAILED: %s: name refused: %s" % (name, why)
    assert not os.path.exists(os.path.join(app.path, "good.txt"))
    for escaped in ("escaped.txt", "escaped2.txt"):
        assert not os.path.exists(tmp_path / escaped)
    assert not os.path.exists(os.path.join(app.prefix.drive_c, "drive.txt"))
    assert not app.config().has_section("update")


def test_over_long_manifest_values_are_cut(app, release):
    package = make_zip({"a.txt": b"a"})
    url = release.server.route("/pkg/update.zip", body=package)
    md5 = hashlib.md5(package).hexdigest()
    # "ver" is read into 20 characters: the cut text is not a version.
    release.server.route("/update.php", body=manifest("1.2.0.0" + "0" * 30, md5, url))
    assert run(app) == 0
    assert app.driver_lines()[-1] == "[update] Run Update...DOWNLOAD URL TO TEMP FILE SUCCEEDED!"
    # "md5" is read into 64 characters: a longer text never matches.
    release.server.route("/update.php", body=manifest(NEW, md5 + "f" * 40, url))
    assert run(app) == 0
    assert app.driver_lines()[-1] == ("[update] Run Update...Check ZIP MD5 FAILED: the package's "
                                      "MD5 is %s, the manifest's %s" % (md5, md5 + "f" * 31))


def test_non_numeric_lctime_means_due(app, release):
    app.write_config("[update]\r\nlctime=yesterday\r\n")
    release.publish(make_zip({"a.txt": b"a"}))
    assert run(app) == 1


def test_channel_id_reaches_the_server_encoded(app, release):
    release.publish(make_zip({"a.txt": b"a"}), ver="1.0.0.0")
    assert run(app, cid="beta&v=9.9.9.9 x") == 0
    (query,) = release.queries()
    assert "&s=beta%26v%3D9.9.9.9%20x&" in query.target
    values = dict(urllib.parse.parse_qsl(query.query))
    assert values["s"] == "beta&v=9.9.9.9 x" and values["v"] == OLD


def test_directory_with_spaces_and_non_ascii_letters(make_app, release):
    app = make_app(version=OLD, name="Quorbin Ünïcode dir")
    release.publish(make_zip({"a.txt": b"a"}))
    _, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert os.path.exists(os.path.join(app.path, "a.txt"))
    assert wait_for(app.relaunch_lines, 60, "the relaunch")


def test_application_that_ignores_the_message_is_ended_and_swapped(app, release, win32_dir, tmp_path):
    new_exe = tmp_path / "new.exe"
    set_version.set_version(os.path.join(win32_dir, "tests", "apps", "quorbin.exe"), "7.7.7.7",
                            str(new_exe))
    release.publish(make_zip({"quorbin_new.exe": new_exe.read_bytes(), "a.txt": b"a"}))
    proc, pid, hwnd = app.start_app("--on-ready=ignore", "--max-lifetime-ms=120000")
    # The quick build gives the application 20 s, not three minutes, to end.
    quick = os.path.join(win32_dir, "tests", "apps", "qbupdate_quick.exe")
    started = time.monotonic()
    result = app.prefix.run(quick, *app.updater_switches(pid, hwnd), timeout=240,
                            env=app.record_env())
    assert result.returncode == 1
    assert time.monotonic() - started >= 20
    assert proc.wait(timeout=30) == 0  # ended by force, exit code 0
    assert not os.path.exists(os.path.join(app.path, "quorbin_new.exe"))
    assert not os.path.exists(os.path.join(app.path, "quorbin_old.exe"))
    relaunched = wait_for(app.relaunch_lines, 60, "the relaunch")[0]
    assert field(relaunched, "version") == "7.7.7.7"
    assert field(relaunched, "uver") == OLD


def test_release_published_and_served_by_the_reference_tools(app, update_host, tmp_path):
    """tools/publish and tools/update_server, as a publisher would use them."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    content = tmp_path / "content"
    (content / "lib").mkdir(parents=True)
    (content / "lib" / "core.dll").write_bytes(os.urandom(300000))
    (content / "notes.txt").write_bytes(b"notes\r\n")
    store, log = tmp_path / "store", tmp_path / "queries.jsonl"
    subprocess.run([sys.executable, os.path.join(root, "tools", "publish"), str(content),
                    "--store", str(store), "--channel", "beta", "--version", NEW,
                    "--base-url", "http://127.0.0.1:%d" % UPDATE_PORT],
                   check=True, stdout=subprocess.DEVNULL)
    server = subprocess.Popen([sys.executable, os.path.join(root, "tools", "update_server"),
                               "--store", str(store), "--port", str(UPDATE_PORT), "--log", str(log)],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().startswith("listening")
        assert run(app, hand_over=True, cid="beta") == 1
        assert (tmp_path / "Quorbin" / "lib" / "core.dll").read_bytes() == \
            (content / "lib" / "core.dll").read_bytes()
        assert wait_for(app.relaunch_lines, 60, "the relaunch")
        answers = [json.loads(l).get("answer") for l in open(log)]
        assert "update" in answers
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
