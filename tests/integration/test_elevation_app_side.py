"""The application's side where the install is the elevated step's (the
tests-only build that takes the folder's descriptor from the environment, as
in test_elevation_split.py): that step downloads, so it posts the download's
progress, and it asks the application before anything moves in; the starts
of an unproven release are counted without elevation, and only its rollback
starts an elevated step. (What comes
after "later" there, the install once the application has ended, needs the
step to find its own update folder trusted a second time, which Wine's
descriptors read back from disk do not allow; the per-user runs of
test_app_replies.py and test_way_back.py show it.)"""
import os
import signal
import subprocess

import pytest

from tests.apps import set_version
from tests.apps.records import read_record
from test_elevation_split import PROGRAM_FILES, RUNAS, app, env_for  # noqa: F401
from test_update_run import NEW, make_zip, release, server, update_host  # noqa: F401
from update_rig import contract, wait_for

WAITS = "[update] Run Update...RELEASE %s WAITS FOR THE APPLICATION TO END" % NEW


def test_the_elevated_step_tells_the_progress_and_asks(app, release):  # noqa: F811
    with open(os.path.join(app.path, "a.txt"), "wb") as f:
        f.write(b"old a")
    release.publish(make_zip({"a.txt": b"new a", "big.bin": os.urandom(200000)}))
    proc, pid, hwnd = app.start_app("--on-ready=later", "--max-lifetime-ms=100000")
    updater = app.popen(app.qbupdate, *app.updater_switches(pid, hwnd),
                        env=app.record_env(env_for(app, PROGRAM_FILES)))
    wait_for(lambda: WAITS in app.driver_lines(), 90, "the release to wait")
    with open(os.path.join(app.path, "a.txt"), "rb") as f:
        assert f.read() == b"old a"
    lines = read_record(app.record)
    assert [l for l in lines if l.startswith("progress ")][-1].startswith("progress percent=100 ")
    assert lines.count("later") == 1
    # One elevated step did all of it.
    assert sum(1 for l in app.driver_lines() if l.startswith("[update] Run Update...ELEVATED INSTALL ")) == 1
    proc.send_signal(signal.SIGKILL)
    proc.wait(timeout=30)
    updater.wait(timeout=90)


def probation(app):
    path = os.path.join(app.path, "User Data", "config", "update-probation.ini")
    if not os.path.exists(path):
        return None
    with open(path, newline="") as f:
        return f.read()


@pytest.mark.parametrize("healthy", [False, True])
def test_starts_are_counted_without_elevation(app, release, tmp_path, healthy):  # noqa: F811
    new_exe = tmp_path / "new.exe"
    set_version.set_version(app.exe, NEW, str(new_exe))
    release.publish(make_zip({"quorbin.exe": new_exe.read_bytes(), "a.txt": b"new a"}))
    env = app.record_env(env_for(app, PROGRAM_FILES))
    if not healthy:
        env["QUORBIN_UNHEALTHY"] = "1"
    first = app.popen(app.exe, "--updater=" + app.win(app.qbupdate), "--record=" + app.win(app.record),
                      "--on-ready=exit", "--reports-health", env=env, stderr=subprocess.DEVNULL)
    wait_for(app.relaunch_lines, 90, "the relaunch")
    first.wait(timeout=30)
    wait_for(lambda: any(l.startswith("upid-exit ") for l in read_record(app.record)), 60,
             "the updater's end")
    assert probation(app) == "%s 0\r\n" % NEW

    def start(tmp_name):
        _, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=100000")
        trace = tmp_path / tmp_name
        with open(trace, "w") as err:
            proc = app.popen(app.qbupdate, *app.updater_switches(pid, hwnd),
                             contract.switch("kSwitchAppReportsHealth"), env=env, stderr=err)
            proc.wait(timeout=120)
        return [l for l in trace.read_text(errors="replace").splitlines() if RUNAS in l]

    if healthy:
        assert start("healthy.txt") == []
        assert probation(app) is None
        assert "[update] Run Update...RELEASE %s REPORTED HEALTHY" % NEW in app.driver_lines()
        return
    for n in range(1, contract.value("kHealthStarts") + 1):
        assert start("count-%d.txt" % n) == []  # no prompt for a counted start
        assert probation(app) == "%s %d\r\n" % (NEW, n)
    (runas,) = start("due.txt")
    assert contract.switch("kSwitchRollback") in runas
    assert probation(app) is None
