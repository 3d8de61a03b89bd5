"""The record each run leaves for the application, read back through the
contract header's reader (qbtool.exe last-result) under Wine: one row per
outcome, with the versions before and after."""
import os
import time

import pytest

from tests.harness.builds import qbtool_path
from test_update_run import NEW, OLD, make_zip, run
from test_update_run import app, release, server, update_host  # noqa: F401 (fixtures)


def last_result(app):
    r = app.prefix.run(qbtool_path(app.win32_dir, windows=True), "last-result",
                       app.prefix.windows_path(app.path), timeout=60)
    assert r.returncode == 0, r.stderr
    return dict(line.split(": ", 1) for line in r.stdout.decode().splitlines())


@pytest.mark.parametrize("case, outcome, after", [
    ("installed", "installed (1)", NEW),
    ("up to date", "up-to-date (2)", OLD),
    ("not due", "not-due (3)", ""),
    ("manifest 404", "check-failed (4)", OLD),
    ("package 404", "download-failed (5)", OLD),
    ("md5 differs", "verification-failed (6)", OLD),
    ("not a zip", "install-failed (7)", OLD),
    ("no window", "not-started (9)", ""),
])
def test_every_run_leaves_its_outcome(app, release, case, outcome, after):  # noqa: F811
    package = make_zip({"a.txt": b"a"})
    if case == "up to date":
        release.publish(package, ver=OLD)
    elif case == "manifest 404":
        release.server.route("/update.php", status=404)
    elif case == "package 404":
        release.publish(package, url=release.server.route("/gone.zip", status=404))
    elif case == "md5 differs":
        release.publish(package, md5="0" * 32)
    elif case == "not a zip":
        release.publish(b"this is not an archive" * 100)
    else:
        release.publish(package)
    if case == "not due":
        app.write_config("[update]\r\nlctime=%d\r\n" % int(time.time()))
    started = int(time.time())
    if case == "no window":
        # The folder the record lies in is the application's (its installer
        # makes it); without a window the run does not get to make it.
        os.makedirs(os.path.join(app.path, "User Data", "config"), exist_ok=True)
        code = app.run_updater(*app.updater_switches(0, 0))
    else:
        code = run(app)
    assert code == (1 if case == "installed" else 0)
    record = last_result(app)
    assert record["outcome"] == outcome
    assert record["after"] == after
    assert record["before"] == ("" if case in ("not due", "no window") else OLD)
    assert started <= int(record["time"]) <= int(time.time())


def test_no_record_reads_as_none(app):  # noqa: F811
    r = app.prefix.run(qbtool_path(app.win32_dir, windows=True), "last-result",
                       app.prefix.windows_path(app.path), timeout=60)
    assert r.returncode == 1
    assert not os.path.exists(os.path.join(app.path, "User Data", "config", "update-result.ini"))
