"""Foreign processes and windows against the elevated updater: switches that
name another program's window or process, copies of quorbin.exe of other
installations, and the lengths that once cut the package URL and the
relaunch command line."""
import hashlib
import os
import shutil
import time

import pytest

from test_update_run import (OLD, app, make_zip, manifest, release, run, server,  # noqa: F401
                             update_host)
from update_rig import read_record, wait_for

NO_SUCH_PID = 4000000  # a multiple of 4, as Windows process ids are, far above any in use
INVALID_WINDOW = "[update] Main dialog window is invalid"


def start_sitting(app, exe, record):
    """Starts a quorbin.exe copy at exe that sits with its window and
    records the messages it gets; returns (proc, pid, hwnd)."""
    proc = app.popen(str(exe), "--second-copy", "--on-ready=ignore", "--max-lifetime-ms=120000",
                     "--record=" + app.win(record))
    line = wait_for(lambda: next((l for l in read_record(record) if l.startswith("start ")),
                                 None), 60, "the start of " + str(exe))
    fields = dict(f.split("=", 1) for f in line.split(" cmdline=")[0].split()[1:])
    return proc, int(fields["pid"]), int(fields["hwnd"])


@pytest.mark.parametrize("case", ["window of the application, process of another program",
                                  "window of another program, process of the application",
                                  "window and process of a quorbin.exe elsewhere",
                                  "process id of no process"])
def test_window_and_process_must_be_the_application(app, release, tmp_path, case):
    release.publish(make_zip({"a.txt": b"a"}))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(app.exe, elsewhere / "quorbin.exe")
    shutil.copy(app.exe, elsewhere / "victim.exe")
    app_proc, app_pid, app_hwnd = app.start_app("--on-ready=ignore", "--max-lifetime-ms=120000")
    victim_record = tmp_path / "victim.txt"
    victim_exe = elsewhere / ("quorbin.exe" if case.endswith("elsewhere") else "victim.exe")
    victim, victim_pid, victim_hwnd = start_sitting(app, victim_exe, victim_record)
    hwnd, pid = {
        "window of the application, process of another program": (app_hwnd, victim_pid),
        "window of another program, process of the application": (victim_hwnd, app_pid),
        "window and process of a quorbin.exe elsewhere": (victim_hwnd, victim_pid),
        "process id of no process": (app_hwnd, NO_SUCH_PID),
    }[case]

    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 0
    assert app.driver_lines() == [INVALID_WINDOW]
    assert release.queries() == []
    assert not os.path.exists(os.path.join(app.path, "a.txt"))
    time.sleep(1)
    assert app_proc.poll() is None and victim.poll() is None  # nobody ended
    for record in (app.record, victim_record):
        assert not any(l.startswith("message ") for l in read_record(record))


def test_the_application_itself_is_handed_over(app, release):
    """The same switches as the field passes them: the check lets them by."""
    release.publish(make_zip({"a.txt": b"a"}))
    proc, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert proc.wait(timeout=30) == 0
    assert any(l.startswith("message ") for l in read_record(app.record))
    assert wait_for(app.relaunch_lines, 60, "the relaunch")


def test_only_copies_inside_the_application_directory_are_ended(app, release, tmp_path):
    release.publish(make_zip({"a.txt": b"a"}))
    inside, outside = os.path.join(app.path, "bin"), tmp_path / "other install"
    os.mkdir(inside)
    outside.mkdir()
    shutil.copy(app.exe, os.path.join(inside, "quorbin.exe"))
    shutil.copy(app.exe, outside / "QUORBIN.exe")
    copy_inside, _, _ = start_sitting(app, os.path.join(inside, "quorbin.exe"), tmp_path / "in.txt")
    copy_outside, _, _ = start_sitting(app, outside / "QUORBIN.exe", tmp_path / "out.txt")

    assert run(app, hand_over=True) == 1
    assert copy_inside.wait(timeout=30) == 0  # ended by force with exit code 0
    assert wait_for(app.relaunch_lines, 60, "the relaunch")
    assert copy_outside.poll() is None  # another installation's copy runs on


def long_url(release, length, body):
    """A URL of exactly `length` characters on the test server, serving body."""
    base = release.server.url("/pkg/")
    return release.server.route("/pkg/" + "p" * (length - len(base)), body=body)


# 2000: long, but within what the engine takes (its path part stays under
# WinINet's 2048).
@pytest.mark.parametrize("length, applied", [(2000, True), (2084, False), (4000, False)])
def test_package_url_longer_than_the_engine_takes_is_refused(app, release, length, applied):
    package = make_zip({"a.txt": b"a"})
    url = long_url(release, length, package)
    assert len(url) == length
    # What a cut URL would fetch: a package that the manifest's digest fits.
    long_url(release, 2083, package)
    release.server.route("/update.php",
                         body=manifest(md5=hashlib.md5(package).hexdigest(), url=url))
    assert run(app) == (1 if applied else 0)
    assert os.path.exists(os.path.join(app.path, "a.txt")) == applied
    if not applied:
        assert app.driver_lines()[-1] == "[update] Run Update...CHECK UPDATE INI ITEMS FAILED"
        assert [r.path for r in release.server.requests] == ["/update.php"]


def test_long_install_path_is_relaunched(make_app, wine_session, tmp_path, release):
    # An install directory of 210 characters as Windows sees it: the
    # relaunch line, with the quoted main executable and the switches, is
    # longer than a path buffer of 260.
    prefix_chars = len(wine_session.windows_path(str(tmp_path))) + 1
    name = ("Quorbin " + "x" * 300)[:210 - prefix_chars]
    app = make_app(version=OLD, name=name)
    assert len(app.win(app.path)) == 210
    # A one-letter entry: its staging path below the install directory must
    # stay within the platform's path limit too.
    release.publish(make_zip({"a": b"a"}))
    proc, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert proc.wait(timeout=30) == 0
    (relaunched,) = wait_for(app.relaunch_lines, 60, "the relaunch")
    assert relaunched.split(" cmdline=", 1)[1].startswith('"%s\\quorbin.exe"  --app-updated'
                                                           % app.win(app.path))
    assert len(relaunched.split(" cmdline=", 1)[1]) > 260


@pytest.mark.parametrize("shell", [True, False])
def test_relaunch_with_the_updaters_own_token(wine_prefix, make_app, tmp_path, release, shell):
    """The relaunch comes from the process the application started, which has
    the application's own rights, so no other token is ever taken: not the
    desktop shell's where there is one, and without a shell (a user who ended
    it) not the updater's either, as an elevated updater's was. Wine gives
    every process the same token, so what a test can see is the way taken
    (Wine's relay trace): a plain start, with a shell and without; the
    application comes back either way."""
    wine_prefix.reg_add(r"HKCU\Software\Wine\Debug", "RelayInclude", "REG_SZ",
                        "advapi32.CreateProcessWithTokenW;advapi32.DuplicateTokenEx")
    app = make_app(prefix=wine_prefix, version=OLD)
    if shell:
        (tmp_path / "desktop").mkdir()
        shutil.copy(app.exe, tmp_path / "desktop" / "shell.exe")
        app.popen(str(tmp_path / "desktop" / "shell.exe"), "--as-shell",
                  "--max-lifetime-ms=120000", "--record=" + app.win(tmp_path / "shell.txt"))
        assert wait_for(lambda: next((l for l in read_record(tmp_path / "shell.txt")
                                      if l.startswith("shell ")), None), 60,
                        "the shell") == "shell set=1"
    release.publish(make_zip({"a.txt": b"a"}))
    proc, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    result = wine_prefix.run(app.qbupdate, *app.updater_switches(pid, hwnd),
                             env=dict(app.record_env(), WINEDEBUG="+relay"))
    assert result.returncode == 1
    trace = result.stderr.decode("utf-8", "replace")
    assert "Call advapi32.DuplicateTokenEx(" not in trace
    assert "Call advapi32.CreateProcessWithTokenW(" not in trace
    (relaunched,) = wait_for(app.relaunch_lines, 60, "the relaunch")
    assert relaunched.split(" cmdline=", 1)[1].endswith(" --app-uver=" + OLD)
