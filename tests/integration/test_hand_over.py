"""The hand-over when the application is not ended by force, under Wine: a
delivered quorbin_new.exe is not swapped in, and the application is started
again with the version from before the update. (The forced end waits the
full three minutes: test_update_run.py has that one case; the swap's file
moves are tested in tests/app.)"""
import os
import time

import pytest

from test_update_run import (OLD, app, make_zip, release, server, update_host,  # noqa: F401
                             set_version)
from update_rig import field, wait_for

NO_SUCH_PID = 4000000  # a multiple of 4, as Windows process ids are, far above any in use


@pytest.mark.parametrize("case", ["process id of no process", "application ends on the message"])
def test_no_forced_end_means_no_swap(app, release, win32_dir, tmp_path, case):  # noqa: F811
    new_exe = tmp_path / "new.exe"
    set_version.set_version(os.path.join(win32_dir, "tests", "apps", "quorbin.exe"), "7.7.7.7",
                            str(new_exe))
    release.publish(make_zip({"quorbin_new.exe": new_exe.read_bytes(), "a.txt": b"a"}))
    installed = open(app.exe, "rb").read()
    on_ready = "ignore" if case == "process id of no process" else "exit"
    proc, pid, hwnd = app.start_app("--on-ready=" + on_ready, "--max-lifetime-ms=120000")
    if case == "process id of no process":
        pid = NO_SUCH_PID
    started = time.monotonic()
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    assert time.monotonic() - started < 60  # nothing waited for three minutes
    # Ended by itself, or (ignoring the message) as another running copy.
    assert proc.wait(timeout=30) == 0
    relaunched = wait_for(app.relaunch_lines, 60, "the relaunch")
    assert len(relaunched) == 1
    assert field(relaunched[0], "version") == OLD and field(relaunched[0], "uver") == OLD
    assert open(app.exe, "rb").read() == installed
    assert os.path.exists(os.path.join(app.path, "quorbin_new.exe"))
    assert not os.path.exists(os.path.join(app.path, "quorbin_old.exe"))
