"""What a user who can write the application folder plants for the updater:
a link in place of APPDIR\\.update, a journal whose undo leads through a
link, a journal of garbage. qbupdate.exe under Wine with real files and
host symbolic links standing in for junctions; a victim folder stands in
for a protected system folder. Nothing of the victim may change, and no
planted journal may stop later updates."""
import os

from test_update_run import NEW, OLD, app, make_zip, release, run, server, update_host  # noqa: F401

OK_LINE = "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"


def victim_folder(tmp_path):
    victim = tmp_path / "system32"
    (victim / "drivers").mkdir(parents=True)
    (victim / "kernel.dll").write_bytes(b"system file")
    (victim / "drivers" / "disk.sys").write_bytes(b"system driver")
    return victim


def victim_state(victim):
    return {os.path.relpath(os.path.join(d, f), victim): open(os.path.join(d, f), "rb").read()
            for d, _, files in os.walk(victim) for f in files}


def test_a_link_in_place_of_the_update_folder_is_refused_and_left_alone(app, release, tmp_path):
    victim = victim_folder(tmp_path)
    before = victim_state(victim)
    update = os.path.join(app.path, ".update")
    os.symlink(str(victim), update)
    release.publish(make_zip({"a.txt": b"new a"}))
    assert run(app) == 0
    assert victim_state(victim) == before
    assert os.path.islink(update) and os.readlink(update) == str(victim)
    assert "[update] Run Update...UPDATE FOLDER REFUSED: a link" in app.driver_lines()
    assert not os.path.exists(os.path.join(app.path, "a.txt"))


def plant_journal(app, records, backup_files=()):
    """A user-made update folder with a journal of `records` and a backup
    folder holding `backup_files` (relative path: bytes)."""
    update = os.path.join(app.path, ".update")
    os.makedirs(os.path.join(update, "staged"))
    for rel, data in dict(backup_files).items():
        path = os.path.join(update, "saved", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # The staging side too, so that the undo's first move has a place.
        os.makedirs(os.path.dirname(os.path.join(update, "staged", rel)), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(update, "saved"), exist_ok=True)
    with open(os.path.join(update, "journal"), "wb") as f:
        f.write(records)


def test_a_journal_whose_undo_leads_through_a_link_is_set_aside(app, release, tmp_path):
    victim = victim_folder(tmp_path)
    before = victim_state(victim)
    # APPDIR\sub leads to the victim: an undo of "sub\kernel.dll" would move
    # the victim's file into staging and the backup's bytes into its place.
    os.symlink(str(victim), os.path.join(app.path, "sub"))
    plant_journal(app, b"qbupdate install journal 1\nstaging\tstaged\nbackup\tsaved\n"
                       b"replace\tsub\\kernel.dll\nend\n",
                  {"sub/kernel.dll": b"the user's bytes"})
    release.publish(make_zip({"a.txt": b"new a"}))
    assert run(app) == 1
    assert victim_state(victim) == before
    lines = app.driver_lines()
    assert ("[update] Run Update...INTERRUPTED UPDATE SET ASIDE: the journal leads through a link"
            in lines)
    # The run went on and installed the fresh release.
    assert lines[-1] == OK_LINE
    assert open(os.path.join(app.path, "a.txt"), "rb").read() == b"new a"


def test_a_journal_of_garbage_does_not_stop_later_updates(app, release):
    plant_journal(app, b"qbupdate install journal 1\nreplace\t..\\..\\evil.dll\nend\n")
    release.publish(make_zip({"a.txt": b"new a"}))
    assert run(app) == 1
    lines = app.driver_lines()
    assert "[update] Run Update...INTERRUPTED UPDATE SET ASIDE: the journal is unreadable" in lines
    assert lines[-1] == OK_LINE
    assert not os.path.exists(os.path.join(app.path, ".update", "journal"))
