"""The test application quorbin.exe under Wine: its version resource after
set_version.py, the update-ready message, how it starts the updater (through
the contract header's CreateProcessW call) and how it reads a relaunch."""
import os
import shutil
import time

import pytest

from tests.apps import set_version
from tests.apps.records import field, read_record, wait_for_line
from tests.harness import contract

# The level the test application passes on when asked to log the run.
UPDATER_LEVEL = contract.value("kLogLevelUpdater")


@pytest.fixture(scope="module")
def apps_dir(win32_dir):
    d = os.path.join(win32_dir, "tests", "apps")
    assert os.path.exists(os.path.join(d, "quorbin.exe")), "%s has no quorbin.exe: run scripts/build" % d
    return d


@pytest.fixture
def install(tmp_path, apps_dir):
    """An install directory whose name needs quoting, holding quorbin.exe."""
    d = tmp_path / "Quorbin dir"
    d.mkdir()
    shutil.copy(os.path.join(apps_dir, "quorbin.exe"), d / "quorbin.exe")
    return d


@pytest.mark.parametrize("version", ["2.3.65535.7", "0.0.0.0", "65535.65535.65535.65535", "1.0.0.10"])
def test_set_version_is_what_windows_reports(wine_session, install, tmp_path, version):
    exe = install / "quorbin.exe"
    patched = tmp_path / "patched.exe"
    set_version.set_version(str(exe), version, str(patched))
    record = tmp_path / "rec.txt"
    r = wine_session.run(str(exe), "--print-version=" + wine_session.windows_path(patched),
                         "--record=" + wine_session.windows_path(record))
    assert r.returncode == 0, read_record(record)
    assert field(read_record(record)[-1], "value") == version


def test_set_version_refuses_bad_input(tmp_path, apps_dir):
    exe = tmp_path / "q.exe"
    shutil.copy(os.path.join(apps_dir, "quorbin.exe"), exe)
    for bad in ["1.2.3", "1.2.3.4.5", "1.2.3.65536", "1.-2.3.4", "a.b.c.d", ""]:
        with pytest.raises(set_version.VersionError):
            set_version.set_version(str(exe), bad)
    with pytest.raises(set_version.VersionError, match="no resource section"):
        set_version.set_version(os.path.join(apps_dir, "quorbin_nover.exe"), "1.2.3.4",
                                str(tmp_path / "x.exe"))
    with pytest.raises(set_version.VersionError, match="MZ"):
        notexe = tmp_path / "n.exe"
        notexe.write_bytes(b"hello" * 20)
        set_version.set_version(str(notexe), "1.2.3.4")


def test_without_version_resource_windows_reports_none(wine_session, tmp_path, apps_dir):
    record = tmp_path / "rec.txt"
    r = wine_session.run(os.path.join(apps_dir, "quorbin_nover.exe"), "--print-version",
                         "--record=" + wine_session.windows_path(record))
    assert r.returncode == 2
    assert read_record(record)[-1].startswith("version error=")


def start_sitting(prefix, exe, record, *extra):
    proc = prefix.popen(str(exe), "--no-updater", "--record=" + prefix.windows_path(record), *extra)
    line = wait_for_line(record, "start ", proc=proc)
    return proc, int(field(line, "hwnd"))


def post(prefix, exe, record, target):
    r = prefix.run(str(exe), "--post=" + target, "--record=" + prefix.windows_path(record))
    assert r.returncode == 0, read_record(record)


def test_ends_on_the_ready_message_with_the_agreed_values_only(wine_session, install, tmp_path):
    exe = install / "quorbin.exe"
    record = tmp_path / "app.txt"
    proc, hwnd = start_sitting(wine_session, exe, record)
    try:
        # Same id, wrong values (swapped, one missing): seen and ignored.
        post(wine_session, exe, tmp_path / "post.txt", "%d,0x52445921,0x51425550" % hwnd)
        post(wine_session, exe, tmp_path / "post.txt", "%d,0x51425550,0" % hwnd)
        wait_for_line(record, "message id=0x1405 wparam=0x51425550 lparam=0x00000000 ready=no")
        assert proc.poll() is None
        post(wine_session, exe, tmp_path / "post.txt", str(hwnd))
        assert proc.wait(timeout=30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
    lines = read_record(record)
    messages = [l for l in lines if l.startswith("message ")]
    assert [field(l, "ready") for l in messages] == ["no", "no", "yes"]
    assert field(messages[2], "wparam") == "0x51425550" and field(messages[2], "lparam") == "0x52445921"
    assert lines[-1] == "exit reason=ready code=0"


def test_on_ready_ignore_keeps_running(wine_session, install, tmp_path):
    exe = install / "quorbin.exe"
    record = tmp_path / "app.txt"
    proc, hwnd = start_sitting(wine_session, exe, record, "--on-ready=ignore", "--max-lifetime-ms=20000")
    try:
        post(wine_session, exe, tmp_path / "post.txt", str(hwnd))
        wait_for_line(record, "ignored")
        assert proc.poll() is None
        # The lifetime bound still ends it.
        assert proc.wait(timeout=60) == 3
    finally:
        if proc.poll() is None:
            proc.kill()
    assert read_record(record)[-1] == "exit reason=lifetime code=3"


def test_exit_delay_after_the_message(wine_session, install, tmp_path):
    exe = install / "quorbin.exe"
    record = tmp_path / "app.txt"
    proc, hwnd = start_sitting(wine_session, exe, record, "--exit-delay-ms=1500")
    try:
        posted = time.monotonic()
        post(wine_session, exe, tmp_path / "post.txt", str(hwnd))
        assert proc.wait(timeout=30) == 0
        # A timer never fires early.
        assert time.monotonic() - posted >= 1.4
    finally:
        if proc.poll() is None:
            proc.kill()
    assert read_record(record)[-1] == "exit reason=ready code=0"


def test_second_copy_sits_with_a_window(wine_session, install, tmp_path):
    record = tmp_path / "app.txt"
    proc = wine_session.popen(str(install / "quorbin.exe"), "--second-copy",
                              "--record=" + wine_session.windows_path(record))
    try:
        line = wait_for_line(record, "start ", proc=proc)
        assert field(line, "role") == "second-copy"
        assert int(field(line, "hwnd")) != 0
        assert not any(l.startswith("updater-") for l in read_record(record))
        assert proc.poll() is None
    finally:
        proc.kill()
        proc.wait()


@pytest.mark.parametrize("cid", ["beta", 'be"ta x', "x\t--app-ppid=5", "tr\\ail\\"])
def test_updater_receives_the_switches(wine_session, install, tmp_path, cid):
    # argv_echo.exe (a copy of quorbin.exe) records the arguments it got,
    # split by the real CommandLineToArgvW.
    shutil.copy(install / "quorbin.exe", install / "argv_echo.exe")
    record = tmp_path / "app.txt"
    r = wine_session.run(str(install / "quorbin.exe"),
                         "--updater=" + wine_session.windows_path(install / "argv_echo.exe"),
                         "--cid=" + cid, "--log-level=%d" % UPDATER_LEVEL, "--exit-with-updater",
                         "--max-lifetime-ms=30000", "--record=" + wine_session.windows_path(record))
    lines = read_record(record)
    assert r.returncode == 0, lines
    start = next(l for l in lines if l.startswith("start "))
    args = [l.split(" value=", 1)[1] for l in lines if l.startswith("argv ")]
    assert args == [
        contract.switch("kSwitchAppDir", wine_session.windows_path(install)),
        contract.switch("kSwitchAppPid", field(start, "pid")),
        contract.switch("kSwitchAppWindow", field(start, "hwnd")),
        contract.switch("kSwitchChannel", cid),
        contract.switch("kSwitchLogLevel", UPDATER_LEVEL),
    ]
    assert "updater-exit code=0" in lines
    assert lines[-1] == "exit reason=updater-exit code=0"


def test_missing_updater_is_recorded(wine_session, install, tmp_path):
    record = tmp_path / "app.txt"
    missing = wine_session.windows_path(tmp_path / "nope" / "qbupdate.exe")
    proc = wine_session.popen(str(install / "quorbin.exe"), "--updater=" + missing,
                              "--record=" + wine_session.windows_path(record))
    try:
        line = wait_for_line(record, "updater-", proc=proc)
    finally:
        proc.kill()
        proc.wait()
    assert line.startswith("updater-failed error=")
    assert field(line, "error") in ("2", "3")  # file or path not found


def test_relaunch_switches_are_recorded(wine_session, install, tmp_path):
    record = tmp_path / "app.txt"
    env = dict(wine_session.env, QUORBIN_RECORD=wine_session.windows_path(record))
    set_version.set_version(str(install / "quorbin.exe"), "3.1.4.1")
    relaunch = [contract.switch("kSwitchUpdated"), contract.switch("kSwitchUpdaterPid", 4321),
                contract.switch("kSwitchPreviousVersion", "1.0.0.9")]
    r = wine_session.run(str(install / "quorbin.exe"), *relaunch, env=env)
    assert r.returncode == 0
    lines = read_record(record)
    # 4321 names no process: there is no updater to wait for.
    assert len(lines) == 2 and lines[1].startswith("upid-exit error="), lines
    line = lines[0]
    assert line.startswith("relaunched ")
    assert field(line, "version") == "3.1.4.1"
    assert field(line, "upid") == "4321"
    assert field(line, "uver") == "1.0.0.9"
    assert field(line, "cmdline").endswith(" ".join(relaunch))


def test_pid_and_window_overrides_reach_the_updater(wine_session, install, tmp_path):
    shutil.copy(install / "quorbin.exe", install / "argv_echo.exe")
    record = tmp_path / "app.txt"
    other = tmp_path / "other dir"
    r = wine_session.run(str(install / "quorbin.exe"),
                         "--updater=" + wine_session.windows_path(install / "argv_echo.exe"),
                         "--ppid=0", "--wnd=12345",
                         contract.switch("kSwitchAppDir", wine_session.windows_path(other)),
                         "--exit-with-updater", "--max-lifetime-ms=30000",
                         "--record=" + wine_session.windows_path(record))
    lines = read_record(record)
    assert r.returncode == 0, lines
    args = [l.split(" value=", 1)[1] for l in lines if l.startswith("argv ")]
    # No --cid given: no --app-cid, so the updater uses "home".
    assert args == [contract.switch("kSwitchAppDir", wine_session.windows_path(other)),
                    contract.switch("kSwitchAppPid", 0), contract.switch("kSwitchAppWindow", 12345),
                    contract.switch("kSwitchLogLevel", 1)]
