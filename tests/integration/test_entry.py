"""qbupdate.exe's start-up under Wine: switches, log lines and exit codes,
against the real hidden window of the test application."""
import os

import pytest

from update_rig import AppDir


@pytest.fixture
def app(wine_session, tmp_path, win32_dir):
    app = AppDir(wine_session, tmp_path, win32_dir)
    proc, pid, hwnd = app.start_app()
    app.pid, app.hwnd = pid, hwnd
    yield app
    proc.kill()
    proc.wait()


def test_without_app_dir_nothing_happens(app):
    assert app.run_updater("--app-wnd=%d" % app.hwnd, "--log-level=0x4000000") == 0
    assert app.log_lines() == []


@pytest.mark.parametrize("window, line", [
    (None, "[update] No main dialog window"),
    ("abc", "[update] No main dialog window"),
    ("0X10", "[update] No main dialog window"),  # only a lower-case 0x is hex
    ("0", "[update] Main dialog window is invalid"),
    ("123456789", "[update] Main dialog window is invalid"),
])
def test_window_must_exist(app, window, line):
    switches = ["--app-dir=" + app.win(app.path), "--log-level=33554432"]
    if window is not None:
        switches.append("--app-wnd=" + window)
    assert app.run_updater(*switches) == 0
    assert app.log_lines() == [line]


def test_empty_channel_id_is_home(app):
    # The main executable is missing, so the run stops at its first step.
    os.remove(app.exe)
    code = app.run_updater("--app-dir=" + app.win(app.path), "--app-wnd=%d" % app.hwnd,
                           "--app-cid=", "--log-level=0x2000000")
    assert code == 0
    assert app.log_lines() == ["[update] No CID from App", "[update] Run Update..."]


@pytest.mark.parametrize("level, logged", [(None, False), ("1", False), ("33554431", False),
                                           ("33554432", True), ("0x2000000", True),
                                           ("0X2000000", False)])
def test_log_level_threshold(app, level, logged):
    switches = ["/APP-DIR=" + app.win(app.path), "-app-wnd=0"]
    if level is not None:
        switches.append("--log-level=" + level)
    assert app.run_updater(*switches) == 0
    assert app.log_lines() == (["[update] Main dialog window is invalid"] if logged else [])


def test_missing_app_dir_is_accepted_and_logs_nothing(app, tmp_path):
    missing = app.win(tmp_path / "not here")
    assert app.run_updater("--app-dir=" + missing, "--app-wnd=%d" % app.hwnd,
                           "--log-level=0x4000000") == 0
    assert not (tmp_path / "not here").exists()
