"""qbupdate.exe's start-up under Wine: switches, log lines and exit codes,
against the real hidden window of the test application."""
import os

import pytest

from update_rig import contract

UPDATER = contract.value("kLogLevelUpdater")
DOWNLOAD = contract.value("kLogLevelDownload")


def window_switch(hwnd):
    return contract.switch("kSwitchAppWindow", hwnd)


def level_switch(level):
    return contract.switch("kSwitchLogLevel", level)


def dir_switch(path):
    return contract.switch("kSwitchAppDir", path)


@pytest.fixture
def app(make_app):
    app = make_app()
    _, app.pid, app.hwnd = app.start_app()
    return app


def test_without_app_dir_nothing_happens(app):
    assert app.run_updater(window_switch(app.hwnd), level_switch(hex(DOWNLOAD))) == 0
    assert app.log_lines() == []


@pytest.mark.parametrize("window, line", [
    (None, "[update] No main dialog window"),
    ("abc", "[update] No main dialog window"),
    ("0X10", "[update] No main dialog window"),  # only a lower-case 0x is hex
    ("0", "[update] Main dialog window is invalid"),
    ("123456789", "[update] Main dialog window is invalid"),
])
def test_window_must_exist(app, window, line):
    switches = [dir_switch(app.win(app.path)), level_switch(UPDATER)]
    if window is not None:
        switches.append(window_switch(window))
    assert app.run_updater(*switches) == 0
    assert app.log_lines() == [line]


def test_empty_channel_id_is_home(app):
    # The main executable is missing, so the run stops at its first step.
    os.remove(app.exe)
    code = app.run_updater(dir_switch(app.win(app.path)), window_switch(app.hwnd),
                           contract.switch("kSwitchChannel", ""), level_switch(hex(UPDATER)))
    assert code == 0
    assert app.log_lines() == ["[update] No CID from App", "[update] Run Update..."]


# Switches in any case and with any of the three prefixes; a level in
# decimal or with a lower-case 0x.
@pytest.mark.parametrize("level, logged", [(None, False), ("1", False), (str(UPDATER - 1), False),
                                           (str(UPDATER), True), (hex(UPDATER), True),
                                           (hex(UPDATER).replace("0x", "0X"), False)])
def test_log_level_threshold(app, level, logged):
    switches = ["/" + contract.value("kSwitchAppDir").upper() + "=" + app.win(app.path),
                "-" + contract.value("kSwitchAppWindow") + "=0"]
    if level is not None:
        switches.append(level_switch(level))
    assert app.run_updater(*switches) == 0
    assert app.log_lines() == (["[update] Main dialog window is invalid"] if logged else [])


def tree(root):
    return sorted((d, sorted(dirs), sorted(files)) for d, dirs, files in os.walk(root))


def test_missing_app_dir_is_accepted_and_nothing_is_made(app, tmp_path):
    before = tree(tmp_path)
    assert app.run_updater(dir_switch(app.win(tmp_path / "not here")),
                           window_switch(app.hwnd), level_switch(hex(DOWNLOAD))) == 0
    assert tree(tmp_path) == before  # no log, no configuration directory


def test_app_dir_without_the_main_executable_logs_the_first_step_only(app):
    # A log directory is there to write into; the run stops at its first step.
    os.remove(app.exe)
    assert app.run_updater(dir_switch(app.win(app.path)), window_switch(app.hwnd),
                           contract.switch("kSwitchChannel", "home"),
                           level_switch(hex(DOWNLOAD))) == 0
    assert app.log_lines() == ["[update] Run Update..."]
    assert not os.path.exists(os.path.join(app.path, "User Data", "config"))
