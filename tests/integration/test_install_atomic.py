"""All or nothing: the update run installs the whole package or leaves the
application exactly as it was. qbupdate.exe under Wine against the update
server on the build's update host, with real processes holding files,
tampering with the package, a full volume, damaged packages and kills."""
import hashlib
import io
import os
import random
import struct
import subprocess
import threading
import time
import zipfile

import pytest

from test_update_run import (NEW, OLD, app, make_zip, release, run,  # noqa: F401
                             server, update_host)
from update_rig import AppDir, set_version, wait_for

UNPACK_FAILED = "[update] Run Update...UNZIP PACKAGE FAILED: "
RESTORED = "[update] Run Update...INSTALL FAILED, OLD RELEASE RESTORED: "
OK_LINE = "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
# The package is in and held: its digest check and its staging start.
DOWNLOADED = "[update] Run Update...DOWNLOAD ZIP URL OK"


def snapshot(path):
    """Every name below the application with its content (None for a
    directory), outside "User Data" and ".update"."""
    found = {}
    for dirpath, dirs, files in os.walk(path):
        rel = os.path.relpath(dirpath, path)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in ("User Data", ".update")]
        else:
            found[rel] = None
        for name in files:
            with open(os.path.join(dirpath, name), "rb") as f:
                found[os.path.normpath(os.path.join(rel, name))] = hashlib.sha1(f.read()).digest()
    return found


def update_folder_entries(app):
    """What the install left in the update folder. The package download's
    folder is not the install's: a run cut after the download keeps the
    package there for the next one."""
    folder = os.path.join(app.path, ".update")
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    return [n for n in names if n != "download"]


def install_tree(app, files):
    for rel, data in files.items():
        target = os.path.join(app.path, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)


def assert_untouched(app, before):
    assert snapshot(app.path) == before
    assert update_folder_entries(app) == []  # no staging, backup or journal left
    assert not app.config().has_section("update")  # "lctime" not written


def fileprobe(win32_dir):
    return os.path.join(win32_dir, "tests", "wintools", "fileprobe.exe")


class Holder:
    """Our helper process holding a file open without delete sharing."""

    def __init__(self, app, win32_dir, path):
        self.proc = app.popen(fileprobe(win32_dir), "hold", app.win(path),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "held"

    def release(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=30) == 0


def test_a_file_held_open_fails_the_update_and_every_move_is_undone(app, release, win32_dir):
    old = {"a.txt": b"old a", "lib/held.dll": b"old held dll", "lib/other.dll": b"old other"}
    install_tree(app, old)
    # The held file comes last: everything before it has moved when its
    # rename fails, so the undo has work to do.
    package = make_zip({"a.txt": b"new a", "lib/other.dll": b"new other", "plugins/": None,
                        "plugins/p.dll": b"new plugin", "lib/held.dll": b"new held dll"})
    release.publish(package)
    before = snapshot(app.path)
    holder = Holder(app, win32_dir, os.path.join(app.path, "lib", "held.dll"))
    try:
        assert run(app) == 0
        assert_untouched(app, before)
        assert app.driver_lines()[-1].startswith(RESTORED + "lib\\held.dll: ")
    finally:
        holder.release()
    # Nothing recorded the failed attempt as done: the next start installs.
    assert run(app) == 1
    assert open(os.path.join(app.path, "lib", "held.dll"), "rb").read() == b"new held dll"
    assert open(os.path.join(app.path, "plugins", "p.dll"), "rb").read() == b"new plugin"
    assert app.driver_lines()[-1] == OK_LINE


UNDO_WAITS = "[update] Run Update...UNDO WAITS FOR A FILE IN USE: "
NOT_ALL_UNDONE = "[update] Run Update...INTERRUPTED UPDATE: not all undone: "
UNDONE = "[update] Run Update...INTERRUPTED UPDATE UNDONE"


def lay_cut_install(app):
    """The application as an install cut after its last move leaves it: the
    new files in place, the replaced ones in the backup, the journal naming
    every move. Returns the old release's snapshot."""
    old = {"a.txt": b"old a", "lib/b.dll": b"old b"}
    install_tree(app, old)
    before = snapshot(app.path)
    update = os.path.join(app.path, ".update")
    for rel, data in old.items():
        saved = os.path.join(update, "backup1", rel)
        os.makedirs(os.path.dirname(saved), exist_ok=True)
        with open(saved, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(update, "staging1", "plugins"))
    os.makedirs(os.path.join(update, "staging1", "lib"))
    install_tree(app, {"a.txt": b"new a", "lib/b.dll": b"new b", "plugins/p.dll": b"new p"})
    with open(os.path.join(update, "journal"), "w", newline="\n") as f:
        f.write("qbupdate install journal 1\nstaging\tstaging1\nbackup\tbackup1\ndir\tplugins\n"
                "replace\ta.txt\nreplace\tlib\\b.dll\nadd\tplugins\\p.dll\nend\n")
    return before


@pytest.mark.parametrize("released", ["while the undo waits", "after the run"])
def test_an_undo_blocked_by_a_held_file_waits_and_the_next_start_finishes_it(app, win32_dir,
                                                                            released):
    old = lay_cut_install(app)
    holder = Holder(app, win32_dir, os.path.join(app.path, "lib", "b.dll"))
    # No window: after the recovery the run ends at once.
    switches = app.updater_switches(0, 0)
    try:
        updater = app.popen(app.qbupdate, *switches, env=app.record_env())
        if released == "while the undo waits":
            # The run waits about 5 s in all; the file is freed at its first wait.
            wait_for(lambda: UNDO_WAITS + "lib\\b.dll" in app.driver_lines()
                     or updater.poll() is not None, 60, "the undo's first wait")
            holder.release()
        assert updater.wait(timeout=60) == 0
        lines = app.driver_lines()
        assert UNDO_WAITS + "lib\\b.dll" in lines
        if released == "after the run":
            assert lines[-1].startswith(NOT_ALL_UNDONE + "lib\\b.dll "), lines[-3:]
            # What the next start needs stays: the journal and the old file.
            assert os.path.exists(os.path.join(app.path, ".update", "journal"))
            with open(os.path.join(app.path, ".update", "backup1", "lib", "b.dll"), "rb") as f:
                assert f.read() == b"old b"
            holder.release()
            assert app.run_updater(*switches) == 0
        assert UNDONE in app.driver_lines()
    finally:
        if holder.proc.poll() is None:
            holder.release()
    assert snapshot(app.path) == old
    assert update_folder_entries(app) == []


def test_the_running_executable_is_replaced_and_its_backup_goes_later(app, release, win32_dir,
                                                                      tmp_path):
    new_exe = tmp_path / "new.exe"
    set_version.set_version(os.path.join(win32_dir, "tests", "apps", "quorbin.exe"), NEW,
                            str(new_exe))
    release.publish(make_zip({"quorbin.exe": new_exe.read_bytes(), "a.txt": b"a"}))
    proc, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    # Without the application's pid nothing ends it: its executable is in
    # use for the whole run.
    assert app.run_updater(*app.updater_switches(0, hwnd)) == 1
    assert open(app.exe, "rb").read() == new_exe.read_bytes()
    assert proc.poll() is None
    # The old executable still runs from the backup, which cannot go yet.
    assert update_folder_entries(app) != []
    proc.kill()
    proc.wait()
    app.write_config("")  # the schedule lets the updater ask at once
    release.publish(make_zip({"a.txt": b"a"}), ver=OLD)
    assert run(app) == 0
    assert app.driver_lines()[-1] == "[update] Run Update...DOWNLOAD URL TO TEMP FILE SUCCEEDED!"
    assert update_folder_entries(app) == []


def temp_dirs(app):
    users = os.path.join(app.prefix.drive_c, "users")
    found = [d for d, _, _ in os.walk(users) if os.path.basename(d) == "Temp"]
    assert found, "no temporary directory in the prefix"
    return found


def files_below(dirs):
    return {os.path.join(d, f) for top in dirs for d, _, files in os.walk(top) for f in files}


def temp_probe_pass(app, win32_dir, attempts):
    """Runs fileprobe once over the prefix's temporary directories and the
    application's package download folder; |attempts| gets (what, result,
    Unix path)."""
    download = os.path.join(app.path, ".update", "download")
    for d in temp_dirs(app) + ([download] if os.path.isdir(download) else []):
        out = app.prefix.run(fileprobe(win32_dir), "tamper", app.win(d), timeout=60)
        for line in out.stdout.decode(errors="replace").splitlines():
            what, result, path = line.split(" ", 2)
            attempts.append((what, result, path[2:].replace("\\", "/")))


def temp_probe(app, win32_dir, stop, attempts):
    """temp_probe_pass over and over until |stop| is set."""
    while not stop.is_set():
        temp_probe_pass(app, win32_dir, attempts)


def test_the_package_cannot_be_changed_or_swapped_between_check_and_use(app, release, win32_dir):
    rng = random.Random(7)
    entries = {"data/f%03d.bin" % i: rng.randbytes(40000) for i in range(400)}
    package = make_zip(entries)
    release.publish(package)
    # The application ignores the update-ready message: the hand-over waits
    # for it to end, and the package stays held, as from its check on, until
    # the test ends the application.
    proc, pid, hwnd = app.start_app("--on-ready=ignore", "--max-lifetime-ms=300000")
    earlier = files_below(temp_dirs(app))  # other runs' files, not this package
    updater = app.popen(app.qbupdate, *app.updater_switches(pid, hwnd), env=app.record_env())
    # From the digest check on, a local process keeps trying to overwrite
    # and to rename every file in the temporary directories.
    wait_for(lambda: DOWNLOADED in app.driver_lines() or updater.poll() is not None, 120,
             "the digest check")
    stop, attempts = threading.Event(), []
    probe = threading.Thread(target=temp_probe, args=(app, win32_dir, stop, attempts))
    probe.start()
    try:
        wait_for(lambda: OK_LINE in app.driver_lines() or updater.poll() is not None, 300,
                 "the install")
    finally:
        stop.set()
        probe.join()
    # However the passes above fell, one whole pass runs while the package
    # is still held: the run is in its hand-over.
    temp_probe_pass(app, win32_dir, attempts)
    assert updater.poll() is None, "the run ended before the hand-over's wait"
    proc.kill()
    assert updater.wait(timeout=300) == 1
    for name, data in entries.items():
        assert open(os.path.join(app.path, name), "rb").read() == data, name
    # The package is the one new file there while the install runs.
    on_package = [(w, r) for w, r, path in attempts if path not in earlier]
    assert ("write", "denied") in on_package, attempts[:20]
    assert ("rename", "denied") in on_package, attempts[:20]
    assert ("write", "ok") not in on_package and ("rename", "ok") not in on_package, on_package


def test_a_second_updater_leaves_a_running_install_alone(app, release):
    rng = random.Random(5)
    entries = {"data/f%03d.bin" % i: rng.randbytes(40000) for i in range(400)}
    release.publish(make_zip(entries))
    # The application ignores the update-ready message: the first run holds
    # its lock through the hand-over's wait, however fast its install goes,
    # until the test ends the application.
    proc, pid, hwnd = app.start_app("--on-ready=ignore", "--max-lifetime-ms=300000")
    first = app.popen(app.qbupdate, *app.updater_switches(pid, hwnd), env=app.record_env())
    wait_for(lambda: DOWNLOADED in app.driver_lines() or first.poll() is not None, 120,
             "the digest check")
    # Started while the first one stages: it must not take the staging for
    # the leftovers of a cut run.
    assert app.run_updater(*app.updater_switches(0, hwnd)) == 0
    assert first.poll() is None
    proc.kill()
    assert first.wait(timeout=300) == 1
    lines = app.driver_lines()
    assert "[update] Run Update...ANOTHER UPDATER RUNS FOR THIS APPLICATION" in lines
    assert lines[-1] == OK_LINE
    for name, data in entries.items():
        assert open(os.path.join(app.path, name), "rb").read() == data, name


@pytest.fixture
def small_volume(tmp_path):
    """A 6 MiB tmpfs for the application's files."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mount = tmp_path / "volume"
    mount.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m", "tmpfs", str(mount)], check=True)
    try:
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], check=False)
        if os.path.ismount(str(mount)):
            subprocess.run(["umount", "-l", str(mount)], check=True)


def test_a_package_that_does_not_fit_the_volume_is_refused_before_staging(
        wine_session, small_volume, win32_dir, release):
    app = AppDir(wine_session, small_volume, win32_dir, version=OLD)
    try:
        install_tree(app, {"a.txt": b"old a"})
        # Zeros compress: the download fits the volume, the unpacked entry
        # does not.
        release.publish(make_zip({"a.txt": b"new a", "big.bin": bytes(7 << 20)}))
        before = snapshot(app.path)
        assert run(app) == 0
        assert_untouched(app, before)
        last = app.driver_lines()[-1]
        assert last.startswith(UNPACK_FAILED + "not enough disk space: "), last
    finally:
        app.close()


def set_entry_size(data, name, declared):
    """The archive with the entry's declared size changed in its local and
    central headers, and its check value changed to match the declared
    length, so that only the length gives the lie away."""
    out = bytearray(data)
    info = zipfile.ZipFile(io.BytesIO(data)).getinfo(name)
    content = zipfile.ZipFile(io.BytesIO(data)).read(name)
    crc = zipfile.crc32(content[:declared]) if declared <= len(content) else info.CRC
    struct.pack_into("<I", out, info.header_offset + 14, crc)
    struct.pack_into("<I", out, info.header_offset + 22, declared)
    central = data.index(b"PK\x01\x02")
    while data[central + 46:central + 46 + len(name)] != name.encode():
        central = data.index(b"PK\x01\x02", central + 4)
    struct.pack_into("<I", out, central + 16, crc)
    struct.pack_into("<I", out, central + 24, declared)
    return bytes(out)


def damaged(case):
    content = os.urandom(30000)
    good = make_zip({"a.txt": b"new a", "lib/core.dll": content, "z.txt": b"new z"})
    if case == "declared size too small":
        return set_entry_size(good, "lib/core.dll", len(content) - 1000), "lib\\core.dll: "
    if case == "declared size too large":
        return set_entry_size(good, "lib/core.dll", len(content) + 1000), "lib\\core.dll: "
    if case == "cut in the central directory":
        return good[:len(good) - 60], "the archive does not open"
    # The second entry's data loses bytes; the directory still points
    # behind them.
    info = zipfile.ZipFile(io.BytesIO(good)).getinfo("lib/core.dll")
    cut = info.header_offset + 30 + len("lib/core.dll") + 5000
    return good[:cut] + good[cut + 2000:], ""


@pytest.mark.parametrize("case", ["declared size too small", "declared size too large",
                                  "cut in the central directory", "cut inside an entry"])
def test_a_damaged_package_with_a_matching_digest_changes_nothing(app, release, case):
    install_tree(app, {"a.txt": b"old a", "lib/core.dll": b"old core"})
    package, named = damaged(case)
    release.publish(package)  # the digest is that of the damaged bytes
    before = snapshot(app.path)
    assert run(app) == 0
    assert_untouched(app, before)
    last = app.driver_lines()[-1]
    assert last.startswith(UNPACK_FAILED + named), last


def kill_release(rng, win32_dir, tmp_path):
    """An old release of 200 files and a package of 300 (150 replacing old
    files, 150 new ones in new folders, the main executable among them)."""
    old = {"lib/m%02d/f%03d.dll" % (i % 10, i): rng.randbytes(rng.randrange(1, 12000))
           for i in range(200)}
    new_exe = tmp_path / "new.exe"
    set_version.set_version(os.path.join(win32_dir, "tests", "apps", "quorbin.exe"), NEW,
                            str(new_exe))
    package = {"quorbin.exe": new_exe.read_bytes()}
    package.update({"lib/m%02d/f%03d.dll" % (i % 10, i): rng.randbytes(rng.randrange(1, 12000))
                    for i in range(0, 300, 2)})
    package.update({"plugins/p%02d/g%03d.dat" % (i % 7, i): rng.randbytes(rng.randrange(1, 12000))
                    for i in range(150)})
    return old, package


@pytest.mark.parametrize("window_valid", [True, False], ids=["check-not-due", "invalid-window"])
def test_a_cut_install_is_undone_first_whatever_the_schedule_says(app, release, win32_dir,
                                                                  tmp_path, window_valid):
    # A half-installed application may never start far enough to pass a
    # valid window: the undo comes before the window is looked at.
    old, package_files = kill_release(random.Random(3), win32_dir, tmp_path)
    install_tree(app, old)
    old_state = snapshot(app.path)
    release.publish(make_zip(package_files))
    _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=300000")
    journal = os.path.join(app.path, ".update", "journal")
    for _ in range(3):  # the kill may miss the moves; then the run is retried
        updater = app.popen(app.qbupdate, *app.updater_switches(0, hwnd), env=app.record_env())
        # The moves of 300 files take a few tens of milliseconds: look often.
        wait_for(lambda: os.path.exists(journal) or updater.poll() is not None, 120, "the moves",
                 interval=0.001)
        updater.kill()
        updater.wait(timeout=30)
        if os.path.exists(journal):
            break
        install_tree(app, old)
        app.write_config("")
    assert os.path.exists(journal), "no kill landed inside the moves"
    # An update was applied a moment ago as far as the schedule knows.
    app.write_config("[update]\r\nlctime=%d\r\n" % int(time.time()))
    assert app.run_updater(*app.updater_switches(0, hwnd if window_valid else 0)) == 0
    lines = app.driver_lines()
    assert "[update] Run Update...INTERRUPTED UPDATE UNDONE" in lines
    assert lines[-1] == ("[update] Run Update...Check Update Failed" if window_valid
                         else "[update] Main dialog window is invalid")
    assert snapshot(app.path) == old_state
    assert update_folder_entries(app) == []


def sleep_while_running(proc, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end and proc.poll() is None:
        time.sleep(0.01)


def test_killed_at_any_moment_the_next_start_leaves_old_or_new_exactly(app, release, win32_dir,
                                                                       tmp_path):
    rng = random.Random(17)
    old, package_files = kill_release(rng, win32_dir, tmp_path)
    install_tree(app, old)
    old_exe = open(app.exe, "rb").read()
    old_state = snapshot(app.path)
    package = make_zip(package_files)
    _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=600000")
    switches = app.updater_switches(0, hwnd)
    journal = os.path.join(app.path, ".update", "journal")

    def reset():
        for rel in list(snapshot(app.path)):
            path = os.path.join(app.path, rel)
            if os.path.isfile(path) and rel not in old_state:
                os.remove(path)
        for rel in sorted(snapshot(app.path), reverse=True):
            if snapshot(app.path).get(rel, 0) is None and rel not in old_state:
                os.rmdir(os.path.join(app.path, rel))
        install_tree(app, old)
        with open(app.exe, "wb") as f:
            f.write(old_exe)
        subprocess.run(["rm", "-rf", os.path.join(app.path, ".update")], check=True)
        if os.path.exists(app.config_path):
            os.remove(app.config_path)
        os.remove(app.log_path)
        app.clear_temp()
        assert snapshot(app.path) == old_state

    # One uninterrupted run gives the new release, the span to cut in and
    # how long the journal stays (the moves).
    release.publish(package)
    started = time.monotonic()
    updater = app.popen(app.qbupdate, *switches, env=app.record_env())
    journal_seen = journal_gone = None
    while updater.poll() is None:
        present = os.path.exists(journal)
        if present and journal_seen is None:
            journal_seen = time.monotonic()
        if not present and journal_seen is not None and journal_gone is None:
            journal_gone = time.monotonic()
        time.sleep(0.001)
    assert updater.wait() == 1
    span = time.monotonic() - started
    moves_span = max((journal_gone or time.monotonic()) - (journal_seen or started), 0.01)
    new_state = snapshot(app.path)
    assert new_state != old_state

    # 30 moments, in at most 45 runs and 240 s: a run that ends before its
    # moment (this one ran faster than the first, the machine's load
    # changed) gives the span anew, and the moment comes again.
    deadline = time.monotonic() + 240
    kills, in_commit, outcomes, mixed = 0, 0, {"old": 0, "new": 0}, []
    leftovers, runs_with_leftovers = 0, []
    i = runs = 0
    while i < 30 and runs < 45 and time.monotonic() < deadline:
        runs += 1
        reset()
        release.publish(package)
        updater = app.popen(app.qbupdate, *switches, env=app.record_env())
        t0 = time.monotonic()
        fraction = (i // 3) / 10.0
        if i % 3 == 0:  # by the log: the digest check, then a share of the span
            wait_for(lambda: DOWNLOADED in app.driver_lines() or updater.poll() is not None, 60,
                     "the digest check")
            sleep_while_running(updater, fraction * span / 2)
        elif i % 3 == 1:  # by the journal: in the middle of the moves
            wait_for(lambda: os.path.exists(journal) or updater.poll() is not None, 60,
                     "the journal", interval=0.001)
            sleep_while_running(updater, fraction * moves_span)
        else:  # by time alone, across the whole run
            sleep_while_running(updater, fraction * span - (time.monotonic() - t0))
        if updater.poll() is None:
            moving = os.path.exists(journal)
            updater.kill()
            kills += 1
            in_commit += moving
            i += 1
        else:  # it ended about now
            span = min(span, time.monotonic() - t0)
        updater.wait(timeout=30)
        # The next start, with nothing newer on offer: recovery only.
        release.publish(make_zip({"x.txt": b"x"}), ver="0.0.0.1")
        assert app.run_updater(*switches) == 0
        state = snapshot(app.path)
        if state == old_state:
            outcomes["old"] += 1
        elif state == new_state:
            outcomes["new"] += 1
        else:
            mixed.append(i)
        assert "journal" not in update_folder_entries(app)
        # Nothing of the killed run is left: no private temporary folder, no
        # staging or backup, no package download.
        download = os.path.join(app.path, ".update", "download")
        left = (app.temp_files() + update_folder_entries(app)
                + (os.listdir(download) if os.path.isdir(download) else []))
        leftovers += len(left)
        if left:
            # What the records said, for the message.
            records = app.prefix.run("reg", "query", r"HKLM\Software\qbupdate\TempFolders")
            runs_with_leftovers.append((i, left, records.stdout.decode(errors="replace")))
    print("\nkill test: %d runs, %d killed (%d with the journal present), outcomes %s, mixed %d, "
          "leftovers after the next start %d" % (runs, kills, in_commit, outcomes, len(mixed),
                                                  leftovers))
    assert mixed == []
    assert runs_with_leftovers == []
    assert kills >= 20
    assert in_commit > 0 and outcomes["old"] > 0
