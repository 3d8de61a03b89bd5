"""The application's side where the install is the elevated step's (the
tests-only build that takes the folder's descriptor from the environment, as
in test_elevation_split.py): that step downloads, so it posts the download's
progress, and it asks the application before anything moves in. (What comes
after "later" there, the install once the application has ended, needs the
step to find its own update folder trusted a second time, which Wine's
descriptors read back from disk do not allow; the per-user runs of
test_app_replies.py and test_way_back.py show it.)"""
import os
import signal

from tests.apps.records import read_record
from test_elevation_split import PROGRAM_FILES, app, env_for  # noqa: F401
from test_update_run import NEW, make_zip, release, server, update_host  # noqa: F401
from update_rig import wait_for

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
