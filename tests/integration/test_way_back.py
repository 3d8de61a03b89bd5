"""The way back under Wine: an application started with --app-reports-health
keeps the replaced release's files in the updater's folder until the new
release reports healthy (ReportHealthy, from the test application's own
version resource). One that never does is rolled back at the updater's
start after kHealthStarts counted ones, byte for byte; one that does keeps
its files and the kept ones go; --rollback takes the last update back on
demand; without the switch nothing is kept."""
import glob
import os


from test_update_run import NEW, OLD, make_zip, app, release, server, update_host  # noqa: F401
from test_update_result import last_result
from update_rig import contract, field, read_record, set_version, wait_for

REPORTS = contract.switch("kSwitchAppReportsHealth")


def kept(app):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(app.path, ".update", "previous*")))


def upid_exits(app):
    """The relaunched application's records of the updater's end."""
    return [l for l in read_record(app.record) if l.startswith("upid-exit ")]


def snapshot(app):
    """Every file of the application but its user data and the updater's folder."""
    files = {}
    for root, dirs, names in os.walk(app.path):
        dirs[:] = [d for d in dirs if d not in (".update", "User Data")]
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, app.path)] = f.read()
    return files


def install_unproven_release(app, release, tmp_path, healthy):
    """Installs NEW (a new quorbin.exe among its files) from an application
    that reports health; returns the files from before."""
    with open(os.path.join(app.path, "a.txt"), "wb") as f:
        f.write(b"old a")
    new_exe = tmp_path / "new.exe"
    set_version.set_version(app.exe, NEW, str(new_exe))
    release.publish(make_zip({"quorbin.exe": new_exe.read_bytes(), "a.txt": b"new a",
                              "lib/b.dll": b"new b"}))
    before = snapshot(app)
    env = app.record_env()
    if not healthy:
        env["QUORBIN_UNHEALTHY"] = "1"
    proc = app.popen(app.exe, "--updater=" + app.win(app.qbupdate), "--record=" + app.win(app.record),
                     "--on-ready=exit", "--reports-health", env=env)
    relaunched = wait_for(app.relaunch_lines, 90, "the relaunch")[0]
    assert proc.wait(timeout=30) == 0
    assert field(relaunched, "version") == NEW
    wait_for(lambda: upid_exits(app), 60, "the updater's end")
    assert snapshot(app)["a.txt"] == b"new a"
    return before


def start_updater(app, hand_over=False):
    """One start of the updater by the application, which sits with its window."""
    _, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=100000")
    return app.run_updater(*app.updater_switches(pid if hand_over else 0, hwnd), REPORTS)


def test_a_release_that_never_reports_healthy_is_rolled_back(app, release, tmp_path):  # noqa: F811
    before = install_unproven_release(app, release, tmp_path, healthy=False)
    assert kept(app) == ["previous", "previous.backup", "previous.staging"]
    for _ in range(contract.value("kHealthStarts")):
        assert start_updater(app) == 0
        assert snapshot(app)["a.txt"] == b"new a"
    relaunches = len(app.relaunch_lines())
    updater_ends = len(upid_exits(app))
    assert start_updater(app, hand_over=True) == 1
    assert snapshot(app) == before  # byte for byte, lib/b.dll gone
    # The taken-back quorbin.exe, still running, stays until a later start.
    assert "previous" not in kept(app)
    assert "[update] Run Update...ROLLED BACK FROM %s TO %s" % (NEW, OLD) in app.driver_lines()
    record = last_result(app)
    assert (record["outcome"], record["before"], record["after"]) == ("rolled-back (11)", NEW, OLD)
    relaunched = wait_for(lambda: app.relaunch_lines()[relaunches:], 60, "the relaunch")[0]
    assert field(relaunched, "version") == OLD and field(relaunched, "uver") == NEW
    wait_for(lambda: len(upid_exits(app)) > updater_ends, 60, "the updater's end")
    assert start_updater(app) == 0
    assert kept(app) == [] and snapshot(app) == before
    # A day later the server still offers the release taken back: it is not
    # installed again.
    app.write_config("[update]\r\nlctime=0\r\n")
    assert start_updater(app) == 0
    assert snapshot(app) == before
    assert app.driver_lines()[-1] == \
        "[update] Run Update...RELEASE %s WAS ROLLED BACK: NOT INSTALLED AGAIN" % NEW


def test_a_release_that_reports_healthy_keeps_its_files(app, release, tmp_path):  # noqa: F811
    install_unproven_release(app, release, tmp_path, healthy=True)
    assert any(l.startswith("health reported=yes version=%s" % NEW) for l in read_record(app.record))
    after = snapshot(app)
    assert start_updater(app) == 0
    assert kept(app) == []
    assert snapshot(app) == after
    assert "[update] Run Update...RELEASE %s REPORTED HEALTHY: %s NO LONGER KEPT" % (NEW, OLD) in \
        app.driver_lines()
    # Nothing is left to go back to.
    assert app.run_updater(contract.switch("kSwitchAppDir", app.win(app.path)),
                           contract.switch("kSwitchLogLevel", contract.value("kLogLevelUpdater")),
                           contract.switch("kSwitchRollback")) == 0
    assert snapshot(app) == after


def test_rollback_on_demand(app, release, tmp_path):  # noqa: F811
    before = install_unproven_release(app, release, tmp_path, healthy=False)
    assert app.run_updater(contract.switch("kSwitchAppDir", app.win(app.path)),
                           contract.switch("kSwitchLogLevel", contract.value("kLogLevelUpdater")),
                           contract.switch("kSwitchRollback")) == 1
    assert snapshot(app) == before
    assert kept(app) == []
    assert last_result(app)["outcome"] == "rolled-back (11)"


def test_without_the_switch_nothing_is_kept(app, release, tmp_path):  # noqa: F811
    with open(os.path.join(app.path, "a.txt"), "wb") as f:
        f.write(b"old a")
    release.publish(make_zip({"a.txt": b"new a"}))
    _, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=100000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    wait_for(app.relaunch_lines, 60, "the relaunch")
    assert kept(app) == []
    assert glob.glob(os.path.join(app.path, ".update", "*", "a.txt")) == []
