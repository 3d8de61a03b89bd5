"""qbupdate.exe --uninstall-cleanup, as an uninstaller runs it under Wine:
APPDIR\\.update and the download's registry record go, another application's
record stays, and nothing is touched while an updater runs for the folder."""
import hashlib
import os
import random
import signal

import pytest

from test_update_run import NEW, make_zip, manifest, server, update_host  # noqa: F401
from update_rig import contract, wait_for

RECORDS = r"HKLM\Software\qbupdate\Downloads"
PROGRAM_KEY = r"HKLM\Software\qbupdate"
CLEANUP_INCOMPLETE = contract.value("kUpdaterExitCleanupIncomplete")
CLEANED = contract.value("kUpdaterExitNothingDone")


@pytest.fixture
def app(wine_prefix, make_app):
    return make_app(prefix=wine_prefix, version="1.0.0.0")


def record_values(prefix):
    """Value names under the records' key; None when the key is missing."""
    r = prefix.run("reg", "query", RECORDS)
    if r.returncode != 0:
        return None
    lines = r.stdout.decode("utf-8", "replace").splitlines()
    return sorted(l.split()[0] for l in lines if "REG_BINARY" in l)


def key_exists(prefix, key):
    return prefix.run("reg", "query", key).returncode == 0


def cleanup(app):
    return app.run_updater(contract.switch("kSwitchUninstallCleanup"),
                           contract.switch("kSwitchAppDir", app.win(app.path)),
                           contract.switch("kSwitchLogLevel", contract.value("kLogLevelUpdater")))


def start_slow_download(app, server):
    """An updater run whose package trickles in: it holds the folder's lock,
    and has made its download file and record when this returns."""
    package = make_zip({"big.bin": random.Random(7).randbytes(6 << 20)})
    url = server.route("/pkg/update.zip", body=package, ranges=True, rate=256 << 10)
    server.route("/update.php", body=manifest(NEW, hashlib.md5(package).hexdigest(), url))
    _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    proc = app.popen(app.qbupdate, *app.updater_switches(0, hwnd), env=app.record_env())
    download = os.path.join(app.path, ".update", "download")
    wait_for(lambda: os.path.isdir(download) and os.listdir(download) and record_values(app.prefix),
             60, "the download's file and record")
    return proc


def test_removes_the_update_folder_and_only_its_own_record(app, server):
    other = "0123456789abcdef"  # another installation's record
    app.prefix.reg_add(RECORDS, other, "REG_BINARY", "00")
    proc = start_slow_download(app, server)
    try:
        (mine,) = [v for v in record_values(app.prefix) if v != other]
        # While the updater runs, nothing is touched.
        assert cleanup(app) == CLEANUP_INCOMPLETE
        assert app.driver_lines()[-1] == \
            "[update] Uninstall clean-up...ANOTHER UPDATER RUNS FOR THIS APPLICATION"
        assert record_values(app.prefix) == sorted([mine, other])
        assert os.listdir(os.path.join(app.path, ".update", "download"))
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=30)

    assert cleanup(app) == CLEANED
    assert app.driver_lines()[-1] == "[update] Uninstall clean-up...DONE"
    assert not os.path.lexists(os.path.join(app.path, ".update"))
    assert record_values(app.prefix) == [other]
    # The application's own files are the uninstaller's to remove.
    assert os.path.isfile(app.exe)

    # Once the last record is gone, so are the updater's keys; a second
    # clean-up finds nothing and still says done.
    app.prefix.run("reg", "delete", RECORDS, "/v", other, "/f", check=True)
    assert cleanup(app) == CLEANED
    assert not key_exists(app.prefix, RECORDS)
    assert not key_exists(app.prefix, PROGRAM_KEY)


def test_a_link_in_the_update_folder_is_removed_not_followed(app, tmp_path):
    victim = tmp_path / "victim"
    victim.mkdir()
    (victim / "keep.txt").write_bytes(b"not the updater's")
    update = os.path.join(app.path, ".update")
    os.makedirs(update)
    os.symlink(str(victim), os.path.join(update, "download"))
    with open(os.path.join(update, "journal.txt"), "wb") as f:
        f.write(b"left by a cut install")
    code = cleanup(app)
    assert (victim / "keep.txt").read_bytes() == b"not the updater's"
    assert not os.path.exists(os.path.join(update, "journal.txt"))
    # Wine cannot remove a host symlink to a directory (RemoveDirectoryW
    # fails on it; Windows removes a junction so): then the folder stays
    # for the restart, and the exit code says so.
    if os.path.lexists(update):
        assert code == CLEANUP_INCOMPLETE
        assert app.driver_lines()[-1] == "[update] Uninstall clean-up...UPDATE FOLDER LEFT FOR THE RESTART"
    else:
        assert code == CLEANED


def test_without_a_folder_it_does_not_say_done(app):
    assert app.run_updater(contract.switch("kSwitchUninstallCleanup")) == CLEANUP_INCOMPLETE
    assert app.run_updater(contract.switch("kSwitchUninstallCleanup"),
                           contract.switch("kSwitchAppDir", "")) == CLEANUP_INCOMPLETE


USER_STATE = r"HKCU\Software\qbupdate\ReleaseState"


def test_the_users_release_state_of_the_folder_goes_and_another_folders_stays(app):
    shown = app.prefix.run(os.path.join(app.win32_dir, "qbtool.exe"), "release-state",
                           app.win(app.path))
    assert shown.returncode == 0
    mine = shown.stdout.decode().splitlines()[0].rpartition(", value ")[2]
    other = "00000000-0000000000000001"  # another installation's state
    for name in (mine, other):
        app.prefix.reg_add(USER_STATE, name, "REG_BINARY",
                           b"qbupdate-release-state-v1\nhome 1 0 1.0.0.0\n".hex())
    assert cleanup(app) == CLEANED

    r = app.prefix.run("reg", "query", USER_STATE)
    values = [l.split()[0] for l in r.stdout.decode().splitlines() if "REG_BINARY" in l]
    assert values == [other]
