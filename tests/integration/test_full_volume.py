"""A full volume, for real: a small loop-mounted ext4 volume under Wine. The
volume fills while the package is staged (the run ends with the line that says so, the
bytes needed and free, and the application as it was); and a volume full
from the start, where not even update.log can be written, still tells why
the run ended and with which exit code."""
import os
import re
import subprocess

import pytest

from test_install_atomic import UNPACK_FAILED, assert_untouched, install_tree, snapshot
from update_rig import AppDir
from test_update_run import (NEW, OLD, app, make_zip, release, run,  # noqa: F401
                             server, update_host)

STAGING_FULL = "the disk is full: "


def unmount(path):
    subprocess.run(["umount", str(path)], check=False)
    if os.path.ismount(str(path)):
        subprocess.run(["umount", "-l", str(path)], check=True)


@pytest.fixture
def root_only():
    if os.geteuid() != 0:
        pytest.skip("mounting a loop volume needs root")


@pytest.fixture
def big_cluster_volume(root_only, tmp_path):
    """A 16 MiB ext4 volume (mkfs.ext4 of e2fsprogs, which scripts/setup
    installs) whose clusters are 64 KiB (as exFAT and large
    NTFS volumes have): every small file takes a whole cluster, so the
    declared sizes of a package's many small files say far less than
    staging them takes, and the volume fills while they are staged."""
    image, mount = tmp_path / "volume.img", tmp_path / "volume"
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-O", "bigalloc,^has_journal", "-C", "65536",
                    str(image)], check=True)
    mount.mkdir()
    subprocess.run(["mount", "-o", "loop", str(image), str(mount)], check=True)
    try:
        yield mount
    finally:
        unmount(mount)


def test_a_volume_that_fills_while_the_package_is_staged_ends_named_and_changes_nothing(
        wine_session, big_cluster_volume, win32_dir, release):
    app = AppDir(wine_session, big_cluster_volume, win32_dir, version=OLD)
    try:
        install_tree(app, {"a.txt": b"old a"})
        # 400 files of a few bytes: the check before staging counts them at
        # a few MiB, staging them takes 25 MiB.
        files = {"a.txt": b"new a"}
        files.update({"data/f%03d.txt" % i: b"%d" % i for i in range(400)})
        release.publish(make_zip(files))
        before = snapshot(app.path)
        assert run(app) == 0
        last = app.driver_lines()[-1]
        assert last.startswith(UNPACK_FAILED + "data\\f"), last
        assert STAGING_FULL in last, last
        needed, free = [int(w) for w in last.split() if w.isdigit()]
        assert needed < 4 and free < 64 << 10
        assert_untouched(app, before)
    finally:
        app.close()


def fill(volume):
    """Writes a file until the volume has no byte left."""
    with open(os.path.join(str(volume), "filler"), "wb", buffering=0) as f:
        block = bytes(1 << 16)
        while True:
            try:
                f.write(block)
            except OSError:
                break
        for size in (4096, 512, 1):
            try:
                while True:
                    f.write(bytes(size))
            except OSError:
                pass


def reported_events(stderr):
    """The strings ReportEventW was given, in order, from Wine's eventlog
    channel (Wine keeps no event log: it prints each string)."""
    found = re.findall(r'err:eventlog:ReportEventW L"(.*)"$', stderr, re.M)
    return [t.replace("\\\\", "\\") for t in found]


def test_a_volume_full_from_the_start_still_names_why_the_run_ended(
        wine_session, big_cluster_volume, win32_dir, release):
    app = AppDir(wine_session, big_cluster_volume, win32_dir, version=OLD)
    try:
        release.publish(make_zip({"a.txt": b"new a"}))
        _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
        fill(big_cluster_volume)
        proc = app.popen(app.qbupdate, *app.updater_switches(0, hwnd),
                         env=dict(app.record_env(), WINEDEBUG="err+eventlog"),
                         stderr=subprocess.PIPE, text=True, errors="replace")
        _, err = proc.communicate(timeout=120)
        assert proc.returncode == 0
        assert app.log_lines() == []  # not one line reached update.log
        events = reported_events(err)
        assert events, err[-2000:]
        assert events[0].startswith("qbupdate ended with exit code 0; the volume is full, so its "
                                    "log lacks the lines that follow: "), events[0]
        assert events[0].endswith("\\User Data\\Log\\update.log"), events[0]
        # The run's own last lines, the one it ended on last.
        assert "[update] Run Update...Check Version OK" in events
        assert events[-1].startswith("[update] Run Update...Package download stopped: "), events
    finally:
        app.close()


def test_a_log_that_is_not_asked_for_reports_nothing(wine_session, big_cluster_volume,
                                                     win32_dir, release):
    app = AppDir(wine_session, big_cluster_volume, win32_dir, version=OLD)
    try:
        release.publish(make_zip({"a.txt": b"new a"}))
        _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
        fill(big_cluster_volume)
        proc = app.popen(app.qbupdate, *app.updater_switches(0, hwnd, level=1),
                         env=dict(app.record_env(), WINEDEBUG="err+eventlog"),
                         stderr=subprocess.PIPE, text=True, errors="replace")
        _, err = proc.communicate(timeout=120)
        assert proc.returncode == 0
        assert reported_events(err) == []
    finally:
        app.close()
