"""Nothing of a run survives the next one, killed or not: its private
temporary folder, a package download that nothing can go on from, a partial
download that filled the volume. qbupdate.exe under Wine against the update
server, with kills at moments the log or the files show, a second live run
and small tmpfs volumes."""
import os
import subprocess

import pytest

from test_install_atomic import OK_LINE
from test_update_run import NEW, OLD, app, make_zip, release, run, server, update_host  # noqa: F401
from update_rig import PRIVATE_DIR_NAME, AppDir, wait_for

RUN = "[update] Run Update..."


def private_folders(app):
    """The private temporary folders in the prefix, of whatever run."""
    return {f for f in app.temp_files() if PRIVATE_DIR_NAME.match(os.path.basename(f))}


def download_dir(app):
    return os.path.join(app.path, ".update", "download")


def test_a_killed_runs_temporary_folder_goes_at_the_next_start_and_no_other(
        app, release, wine_session, tmp_path, win32_dir):
    release.publish(make_zip({"a.txt": b"new a"}))
    # A live run of another application sits in its hand-over, its folder
    # held open.
    other = AppDir(wine_session, tmp_path / "other", win32_dir, version=OLD)
    try:
        proc, pid, hwnd = other.start_app("--on-ready=ignore", "--max-lifetime-ms=300000")
        live = other.popen(other.qbupdate, *other.updater_switches(pid, hwnd),
                           env=other.record_env())
        wait_for(lambda: OK_LINE in other.driver_lines() or live.poll() is not None, 120,
                 "the other run's install")
        assert live.poll() is None
        (held,) = private_folders(app)
        # A run killed while it fetches the manifest, which the server holds
        # back for longer than the run can wait.
        release.server.route("/update.php", body=b"", delay=30)
        _, _, app_hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
        killed = app.popen(app.qbupdate, *app.updater_switches(0, app_hwnd), env=app.record_env())
        wait_for(lambda: private_folders(app) - {held} or killed.poll() is not None, 60,
                 "the killed run's folder")
        killed.kill()
        killed.wait(timeout=30)
        (left,) = private_folders(app) - {held}
        # A folder of the same kind of name that no run made.
        planted = os.path.join(os.path.dirname(left), "qb-" + "5a" * 16)
        os.makedirs(planted)
        with open(os.path.join(planted, "mine.txt"), "wb") as f:
            f.write(b"not the updater's")
        # What a run killed between making its folder and recording it
        # leaves: empty and unrecorded.
        unrecorded = os.path.join(os.path.dirname(left), "qb-" + "6b" * 16)
        os.makedirs(unrecorded)
        release.publish(make_zip({"a.txt": b"new a"}), ver=OLD)
        assert app.run_updater(*app.updater_switches(0, app_hwnd)) == 0
        assert not os.path.exists(left)
        assert os.path.isdir(held)
        assert open(os.path.join(planted, "mine.txt"), "rb").read() == b"not the updater's"
        assert not os.path.exists(unrecorded)
        proc.kill()
        assert live.wait(timeout=300) == 1
        assert not os.path.exists(held)  # its own run removed it at its end
    finally:
        other.close()


def test_a_run_killed_in_its_hand_over_leaves_no_package_after_the_next_start(app, release):
    release.publish(make_zip({"a.txt": b"new a", "b.bin": os.urandom(300000)}))
    proc, pid, hwnd = app.start_app("--on-ready=ignore", "--max-lifetime-ms=300000")
    updater = app.popen(app.qbupdate, *app.updater_switches(pid, hwnd), env=app.record_env())
    # Installed and the time recorded; the hand-over waits for the
    # application and the package is still there.
    wait_for(lambda: app.config().has_section("update") or updater.poll() is not None, 120,
             "the install and its time")
    assert updater.poll() is None
    assert os.listdir(download_dir(app)) != []
    updater.kill()
    updater.wait(timeout=30)
    proc.kill()
    assert os.listdir(download_dir(app)) != []
    assert private_folders(app) != set()
    # The schedule ends the next run before it asks the server anything.
    assert run(app) == 0
    assert app.driver_lines()[-1] == RUN + "Check Update Failed"
    assert not os.path.exists(download_dir(app))
    assert private_folders(app) == set()
    assert [r for r in release.server.requests if r.path == "/update.php"] != []


def test_a_download_kept_to_go_on_from_goes_once_no_newer_release_is_offered(app, release):
    package = make_zip({"b.bin": os.urandom(400000)})
    # The first answer is cut; the range request that would go on from it
    # finds nothing.
    url = release.server.route("/cut.zip", script=[
        dict(body=package, ranges=True, cut_after=150000), dict(status=404)])
    release.publish(package, url=url)
    assert run(app) == 0
    last = app.driver_lines()[-1]
    assert last == RUN + "Package download stopped: the server answered 404; 150000 bytes kept " \
                         "to go on from", last
    assert os.listdir(download_dir(app)) != []
    # The release was withdrawn: the server offers the installed version.
    release.publish(make_zip({"a.txt": b"a"}), ver=OLD)
    assert run(app) == 0
    assert not os.path.exists(download_dir(app))


@pytest.fixture
def tiny_app(wine_session, tmp_path, win32_dir):
    """An application on a tmpfs of 3 MiB of its own."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mount = str(tmp_path / "volume")
    os.makedirs(mount)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", mount], check=True)
    app = AppDir(wine_session, mount, win32_dir, version=OLD)
    try:
        yield app
    finally:
        app.close()
        subprocess.run(["umount", mount], check=False)
        if os.path.ismount(mount):
            subprocess.run(["umount", "-l", mount], check=True)


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


@pytest.mark.parametrize("length", ["announced", "not announced"])
def test_a_download_that_fills_the_volume_is_deleted_and_named(tiny_app, release, length):
    app = tiny_app
    # Without a length the body is written as it comes, until the volume is full.
    announced = length == "announced"
    url = release.server.route("/big.zip", virtual_size=8 << 20, ranges=announced,
                               content_length="auto" if announced else None)
    release.publish(b"", md5="0" * 32, url=url)
    run(app)  # the log's folder is made on the way
    os.remove(app.log_path)
    before = free_bytes(app.path)
    assert run(app) == 0
    last = app.driver_lines()[-1]
    assert last.startswith(RUN + "Package download stopped: the disk is full: "), last
    assert " free once the partial download was deleted" in last, last
    if announced:
        assert "8388608 bytes needed" in last, last
    assert not os.listdir(download_dir(app))  # the folder alone, held while the run went
    assert free_bytes(app.path) >= before - (64 << 10)
