"""The application's side of the hand-over under Wine, with the test
application: the forced-end wait it chooses per run (--app-exit-wait), its
"later" reply to the update-ready message (the staged release waits and goes
in once the application has ended by itself, or at the updater's next start,
without a second download), and no reply (the end and relaunch of today)."""
import os
import signal

import pytest

from test_update_run import (NEW, OLD, make_zip, app, release, server,  # noqa: F401
                             update_host)
from test_update_result import last_result
from update_rig import contract, read_record, wait_for

WAITS = "[update] Run Update...RELEASE %s WAITS FOR THE APPLICATION TO END" % NEW
INSTALLED_AFTER_END = "[update] Run Update...WAITING RELEASE %s INSTALLED" % NEW


def package_requests(release):
    return [r for r in release.server.requests if r.path == "/pkg/update.zip"]


def publish(app, release):
    with open(os.path.join(app.path, "a.txt"), "wb") as f:
        f.write(b"old a")
    release.publish(make_zip({"a.txt": b"new a", "lib/b.dll": b"new b"}))


def record_text(app):
    try:
        with open(os.path.join(app.path, "User Data", "config", "update-result.ini")) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def a_txt(app):
    with open(os.path.join(app.path, "a.txt"), "rb") as f:
        return f.read()


@pytest.mark.parametrize("wait", ["2", "0"])  # 0 is below the bound: taken as the least wait
def test_the_application_chooses_the_forced_end_wait(app, release, wait):  # noqa: F811
    publish(app, release)
    # Without the switch the updater would wait three minutes: the
    # application would end itself first, at its lifetime, with code 3.
    proc, pid, hwnd = app.start_app("--on-ready=ignore", "--max-lifetime-ms=100000")
    code = app.run_updater(*app.updater_switches(pid, hwnd),
                           contract.switch("kSwitchAppExitWait", wait), timeout=90)
    assert code == 1
    assert proc.wait(timeout=30) == 0  # ended by force, exit code 0
    assert not any(l.startswith("exit ") for l in read_record(app.record))
    assert wait_for(app.relaunch_lines, 60, "the relaunch")


def test_later_then_the_application_ends_by_itself(app, release):  # noqa: F811
    publish(app, release)
    proc, pid, hwnd = app.start_app("--on-ready=later", "--max-lifetime-ms=100000")
    updater = app.popen(app.qbupdate, *app.updater_switches(pid, hwnd), env=app.record_env())
    wait_for(lambda: "outcome=deferred" in record_text(app), 60, "the deferred record")
    assert "later" in read_record(app.record)
    assert WAITS in app.driver_lines()
    # Staged and verified, nothing of it in place while the application runs.
    assert a_txt(app) == b"old a"
    assert not os.path.exists(os.path.join(app.path, "lib"))
    assert last_result(app)["outcome"] == "deferred (10)"
    proc.send_signal(signal.SIGKILL)  # the application's own end, not the updater's doing
    proc.wait(timeout=30)
    assert updater.wait(timeout=60) == 1
    assert a_txt(app) == b"new a"
    assert INSTALLED_AFTER_END in app.driver_lines()
    assert len(release.queries()) == 1
    # An end the user chose is not followed by a relaunch.
    assert app.relaunch_lines() == []
    record = last_result(app)
    assert (record["outcome"], record["before"], record["after"]) == ("installed (1)", OLD, NEW)


def test_later_then_the_next_start_installs_without_downloading(app, release):  # noqa: F811
    publish(app, release)
    first, pid, hwnd = app.start_app("--on-ready=later", "--max-lifetime-ms=100000")
    updater = app.popen(app.qbupdate, *app.updater_switches(pid, hwnd), env=app.record_env())
    wait_for(lambda: WAITS in app.driver_lines(), 60, "the release to wait")
    # The updater is gone before the application ends (the machine was
    # turned off, say): the release still waits.
    updater.send_signal(signal.SIGKILL)
    updater.wait(timeout=30)
    first.send_signal(signal.SIGKILL)
    first.wait(timeout=30)
    assert a_txt(app) == b"old a"
    downloads, queries = len(package_requests(release)), len(release.queries())

    second, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=100000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert second.wait(timeout=30) == 0
    assert a_txt(app) == b"new a"
    # Before anything else: no query, no download.
    assert (len(package_requests(release)), len(release.queries())) == (downloads, queries)
    assert INSTALLED_AFTER_END in app.driver_lines()
    assert wait_for(app.relaunch_lines, 60, "the relaunch")
    assert last_result(app)["outcome"] == "installed (1)"


def test_no_answer_is_the_end_and_relaunch_of_today(app, release):  # noqa: F811
    publish(app, release)
    proc, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=100000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert proc.wait(timeout=30) == 0
    assert a_txt(app) == b"new a"
    assert WAITS not in app.driver_lines()
    assert [l for l in read_record(app.record) if l.startswith("message ")] == [
        "message id=0x1405 wparam=0x51425550 lparam=0x52445921 ready=yes"]
    assert wait_for(app.relaunch_lines, 60, "the relaunch")
    assert not os.path.exists(os.path.join(app.path, ".update", "waiting"))


def test_an_application_that_closes_its_window_first_is_waited_for(app, release):  # noqa: F811
    # As the sample application does: the window goes on the message, the
    # process ends once its work is saved. The updater holds the process from
    # the start, so it waits for that end instead of taking the process for
    # gone with its window and ending it as another copy.
    publish(app, release)
    proc, pid, hwnd = app.start_app("--on-ready=close", "--exit-delay-ms=10000",
                                    "--max-lifetime-ms=100000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert proc.wait(timeout=30) == 0
    assert "saved" in read_record(app.record)
    assert "exit reason=ready code=0" in read_record(app.record)
    assert wait_for(app.relaunch_lines, 60, "the relaunch")


def test_later_then_a_natural_exit(app, release):  # noqa: F811
    # The application answers "later" and closes by itself a moment after,
    # with no one ending it: the release goes in then, and nothing relaunches.
    publish(app, release)
    proc, pid, hwnd = app.start_app("--on-ready=later", "--exit-delay-ms=2000",
                                    "--max-lifetime-ms=100000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert proc.wait(timeout=30) == 0
    lines = read_record(app.record)
    assert "later" in lines and "exit reason=ready code=0" in lines
    assert a_txt(app) == b"new a"
    assert [WAITS, INSTALLED_AFTER_END] == [l for l in app.driver_lines()
                                            if l in (WAITS, INSTALLED_AFTER_END)]
    assert app.relaunch_lines() == []
