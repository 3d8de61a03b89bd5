"""One process per privilege. qbupdate.exe runs with the rights of whoever
starts it; only when a checked update is ready and the application folder is
not the user's to change does it start itself again through the shell's
"runas" verb for the install, and that step checks everything itself. Under
Wine every process has the same token and "runas" just starts the program,
and no access list is kept on disk: the updater here is the tests-only build
that takes the folder's descriptor from QB_TEST_FOLDER_DESCRIPTOR, and the
"runas" call is seen in Wine's trace of the shell's execute."""
import hashlib
import os
import re

import pytest

from tests.apps.records import field, read_record
from test_update_run import NEW, OLD, make_zip, manifest, release, server, update_host  # noqa: F401
from update_rig import contract, wait_for

OK_LINE = "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
ELEVATED = re.compile(r"^\[update\] Run Update\.\.\.ELEVATED INSTALL (\d+)$")
# TrustedInstaller and the system change it, users read: Program Files.
PROGRAM_FILES = ("O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464G:SY"
                 "D:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
                 "(A;;0x1301bf;;;SY)(A;;0x1200a9;;;BU)(A;;0x1200a9;;;WD)")
# Everyone may change it: a per-user install, or a folder below a drive
# root that hands Modify to all.
USERS_OWN = "O:SYG:SYD:(A;;FA;;;WD)"
RUNAS = 'verb=L"runas"'


@pytest.fixture
def app(make_app, win32_dir):
    return make_app(version=OLD, updater_dir=os.path.join(win32_dir, "tests", "folder_descriptor"))


def env_for(app, descriptor):
    return dict(app.prefix.env, QB_TEST_FOLDER_DESCRIPTOR=descriptor, WINEDEBUG="trace+exec")


def run_traced(app, descriptor, tmp_path, hand_over=False):
    """Runs the updater for the sitting application; returns its exit code
    and the shell-execute trace of every process of the run."""
    _, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    trace = tmp_path / "trace.txt"
    with open(trace, "w") as err:
        proc = app.popen(app.qbupdate, *app.updater_switches(pid if hand_over else 0, hwnd),
                         env=app.record_env(env_for(app, descriptor)), stderr=err)
        code = proc.wait(timeout=180)
    return code, [l for l in trace.read_text(errors="replace").splitlines() if "exec:" in l]


def elevated_pids(app):
    return [int(m.group(1)) for m in map(ELEVATED.match, app.driver_lines()) if m]


def test_no_update_means_one_process_and_no_elevation(app, release, tmp_path):
    release.publish(make_zip({"a.txt": b"a"}), ver=OLD)
    code, trace = run_traced(app, PROGRAM_FILES, tmp_path)
    assert code == 0
    assert not [l for l in trace if RUNAS in l]
    assert len(release.queries()) == 1
    assert elevated_pids(app) == []


def test_an_update_is_installed_by_an_elevated_step_and_relaunched_from_the_first(
        app, release, tmp_path):
    release.publish(make_zip({"a.txt": b"new a", "lib/b.dll": b"new b"}))
    # The application starts the updater itself, as in the field.
    trace_path = tmp_path / "trace.txt"
    with open(trace_path, "w") as err:
        proc = app.popen(app.exe, "--updater=" + app.win(app.qbupdate),
                         "--record=" + app.win(app.record),
                         "--log-level=%d" % contract.value("kLogLevelDownload"),
                         "--on-ready=exit", env=app.record_env(env_for(app, PROGRAM_FILES)),
                         stderr=err)
        relaunched = wait_for(app.relaunch_lines, 90, "the relaunch")[0]
        assert proc.wait(timeout=30) == 0
        wait_for(lambda: any(l.startswith("upid-exit ") for l in read_record(app.record)), 60,
                 "the updater's end")
    runas = [l for l in trace_path.read_text(errors="replace").splitlines() if RUNAS in l]
    assert len(runas) == 1, runas
    assert "--elevated-install=%s" % NEW in runas[0]
    # The step asks the application itself before anything moves in (given
    # the window and the process, which it checks), so the application hears
    # the update-ready message once, from one of the two.
    assert contract.switch("kSwitchAppWindow", "") in runas[0]
    assert contract.switch("kSwitchAppPid", "") in runas[0]
    assert len([l for l in read_record(app.record) if l.startswith("message id=0x1405")]) == 1
    # The elevated step asked the server itself.
    assert len(release.queries()) == 2
    (elevated,) = elevated_pids(app)
    started = next(l for l in read_record(app.record) if l.startswith("updater-started "))
    # The relaunch comes from the first process, not from the elevated step.
    assert field(relaunched, "upid") == field(started, "pid") != str(elevated)
    ended = next(l for l in read_record(app.record) if l.startswith("upid-exit "))
    assert field(ended, "code") == "1"
    assert open(os.path.join(app.path, "a.txt"), "rb").read() == b"new a"
    assert OK_LINE in app.driver_lines()


def test_the_elevated_step_installs_only_the_release_that_was_checked(app, server, tmp_path):
    package = make_zip({"a.txt": b"new a"})
    url = server.route("/pkg/update.zip", body=package, ranges=True)
    md5 = hashlib.md5(package).hexdigest()
    # The server offers another release by the time the elevated step asks.
    server.route("/update.php", script=[dict(body=manifest(NEW, md5, url)),
                                        dict(body=manifest("1.3.0.0", md5, url))])
    code, trace = run_traced(app, PROGRAM_FILES, tmp_path)
    assert code == 0
    assert [l for l in trace if RUNAS in l]
    assert app.driver_lines()[-1] == (
        "[update] Run Update...ELEVATED INSTALL STOPPED: another release is offered now")
    assert not os.path.exists(os.path.join(app.path, "a.txt"))
    assert not app.config().has_section("update")


def test_a_folder_the_user_can_change_is_updated_without_elevation(app, release, tmp_path):
    release.publish(make_zip({"a.txt": b"new a"}))
    code, trace = run_traced(app, USERS_OWN, tmp_path)
    assert code == 1
    assert not [l for l in trace if RUNAS in l]
    assert len(release.queries()) == 1
    assert elevated_pids(app) == []
    assert app.driver_lines()[-1] == OK_LINE


def test_the_elevated_step_refuses_a_folder_the_user_can_change(app, release):
    release.publish(make_zip({"a.txt": b"new a"}))
    result = app.prefix.run(app.qbupdate, contract.switch("kSwitchAppDir", app.win(app.path)),
                            contract.switch("kSwitchLogLevel", contract.value("kLogLevelDownload")),
                            "--elevated-install=" + NEW,
                            env=dict(app.prefix.env, QB_TEST_FOLDER_DESCRIPTOR=USERS_OWN))
    assert result.returncode == 0
    assert app.driver_lines() == [
        "[update] Run Update...ELEVATED INSTALL REFUSED: the folder is the user's"]
    assert release.queries() == []
