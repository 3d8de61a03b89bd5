"""The hand-over when the application is not ended by force, under Wine: a
delivered quorbin_new.exe is not swapped in, and the application is started
again with the version from before the update. (The forced end is in
test_update_run.py, with the updater built to wait 20 s; the swap's file
moves are tested in tests/app.)"""
import os
import time

from test_update_run import (OLD, app, make_zip, release, server, update_host,  # noqa: F401
                             set_version)
from update_rig import field, wait_for

# (A process id of no process is refused at the start, as an invalid window:
# test_hardening_foreign_process.py.)
def test_application_ending_on_the_message_means_no_swap(app, release, win32_dir,  # noqa: F811
                                                         tmp_path):
    new_exe = tmp_path / "new.exe"
    set_version.set_version(os.path.join(win32_dir, "tests", "apps", "quorbin.exe"), "7.7.7.7",
                            str(new_exe))
    release.publish(make_zip({"quorbin_new.exe": new_exe.read_bytes(), "a.txt": b"a"}))
    installed = open(app.exe, "rb").read()
    proc, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    started = time.monotonic()
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert time.monotonic() - started < 60  # nothing waited for three minutes
    assert proc.wait(timeout=30) == 0
    relaunched = wait_for(app.relaunch_lines, 60, "the relaunch")
    assert len(relaunched) == 1
    assert field(relaunched[0], "version") == OLD and field(relaunched[0], "uver") == OLD
    assert open(app.exe, "rb").read() == installed
    assert os.path.exists(os.path.join(app.path, "quorbin_new.exe"))
    assert not os.path.exists(os.path.join(app.path, "quorbin_old.exe"))
