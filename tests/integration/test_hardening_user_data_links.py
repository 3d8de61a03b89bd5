"""Links in "User Data" against the elevated updater: the unelevated
application's folder holds the log and config.ini, and a link there (made
from the Linux side, which Wine follows, or a second name of a file) must
never make the updater write elsewhere. The update itself still goes on."""
import os
import shutil

import pytest

from test_update_run import app, make_zip, release, run, server, update_host  # noqa: F401

VICTIM_INI = b"[update]\r\nlctime=7\r\n[other]\r\nkey=value\r\n"
VICTIM_LOG = b"someone else's log\r\n"
REFUSED_WRITE = "[update] Run Update...Write Last Check Time FAILED"


def victim_folder(tmp_path):
    """A folder outside the application that the links point into."""
    victim = tmp_path / "victim"
    (victim / "Log").mkdir(parents=True)
    (victim / "config").mkdir()
    (victim / "Log" / "update.log").write_bytes(VICTIM_LOG)
    (victim / "config" / "config.ini").write_bytes(VICTIM_INI)
    (victim / "other.ini").write_bytes(VICTIM_INI)
    (victim / "other.log").write_bytes(VICTIM_LOG)
    return victim


def snapshot(folder):
    return {os.path.relpath(os.path.join(d, f), folder): open(os.path.join(d, f), "rb").read()
            for d, _, files in os.walk(folder) for f in files}


def replace_with(path, make):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)
    make(path)


# (what is a link, how it is made, whether the driver's lines still reach a
# log of the application's own)
CASES = {
    "update.log symlink": ("User Data/Log/update.log", lambda p, v: os.symlink(v / "other.log", p)),
    "update.log second name": ("User Data/Log/update.log", lambda p, v: os.link(v / "other.log", p)),
    "Log folder symlink": ("User Data/Log", lambda p, v: os.symlink(v / "Log", p)),
    "User Data symlink": ("User Data", lambda p, v: os.symlink(v, p)),
    "config.ini symlink": ("User Data/config/config.ini",
                           lambda p, v: os.symlink(v / "other.ini", p)),
    "config.ini second name": ("User Data/config/config.ini",
                               lambda p, v: os.link(v / "other.ini", p)),
    "config folder symlink": ("User Data/config", lambda p, v: os.symlink(v / "config", p)),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_links_in_user_data_are_never_written_through(app, release, tmp_path, case):
    where, make = CASES[case]
    victim = victim_folder(tmp_path)
    before = snapshot(victim)
    os.makedirs(os.path.join(app.path, "User Data", "config"), exist_ok=True)
    replace_with(os.path.join(app.path, where), lambda p: make(p, victim))
    release.publish(make_zip({"a.txt": b"a"}))

    assert run(app) == 1  # the update is applied all the same
    assert open(os.path.join(app.path, "a.txt"), "rb").read() == b"a"
    assert snapshot(victim) == before

    log_through_link = case.startswith(("update.log", "Log folder", "User Data"))
    config_through_link = case.startswith(("config", "User Data"))
    lines = app.driver_lines()
    if log_through_link:
        assert lines == []
    else:
        assert lines[-1] == (REFUSED_WRITE if config_through_link else
                             "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE")
    if not config_through_link:
        assert "lctime" in app.config()["update"]  # a plain store is still written


def test_plain_user_data_is_written(app, release):
    """The same run without links: the log and the store are written."""
    release.publish(make_zip({"a.txt": b"a"}))
    assert run(app) == 1
    assert app.driver_lines()[-1] == "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
    assert REFUSED_WRITE not in app.driver_lines()
    assert "lctime" in app.config()["update"]
