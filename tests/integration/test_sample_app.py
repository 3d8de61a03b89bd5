"""The sample application (examples/quorbin) installed as docs/integration.md
says, kept up to date under Wine by the reference publishing tools: two
releases whose quorbin.exe differ, each raises the installed version, and the
next day's run is quiet. Also: the sample builds from the contract header
alone, with the commands the docs give."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys

import pytest

from test_update_run import update_host  # noqa: F401
from update_rig import UPDATE_PORT, set_version, wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DAY = 86400


@pytest.fixture(scope="module")
def sample_exe(win32_dir):
    exe = os.path.join(win32_dir, "examples", "quorbin.exe")
    assert os.path.exists(exe), "%s is missing: run scripts/build" % exe
    return exe


class Install:
    """What the installer lays down: quorbin.exe, qbupdate.exe beside it,
    and the "User Data\\Log" folder that makes both programs log."""

    def __init__(self, prefix, root, sample_exe, win32_dir):
        self.prefix = prefix
        self.path = os.path.join(str(root), "Quorbin")
        os.makedirs(os.path.join(self.path, "User Data", "Log"))
        shutil.copy(sample_exe, os.path.join(self.path, "quorbin.exe"))
        shutil.copy(os.path.join(win32_dir, "qbupdate.exe"), os.path.join(self.path, "qbupdate.exe"))

    def log(self, name):
        path = os.path.join(self.path, "User Data", "Log", name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def start(self):
        """Starts quorbin.exe as a user does; returns how many lines its log
        had before."""
        before = len(self.log("quorbin.log"))
        self.prefix.popen(os.path.join(self.path, "quorbin.exe"))
        return before

    def close_app(self):
        """Closes every running copy as the user would (WM_CLOSE)."""
        self.prefix.run("taskkill", "/im", "quorbin.exe")
        wait_for(lambda: self.log("quorbin.log")[-1] == "end", 30, "quorbin.exe to end")

    def back_a_day(self):
        """The last update's time, a day and a second earlier."""
        path = os.path.join(self.path, "User Data", "config", "config.ini")
        with open(path, newline="") as f:
            text = f.read()
        lctime = int(re.search(r"lctime=(\d+)", text).group(1))
        with open(path, "w", newline="") as f:
            f.write(text.replace("lctime=%d" % lctime, "lctime=%d" % (lctime - DAY - 1)))


class Publisher:
    """tools/publish into a store that tools/update_server serves on the
    build's update host."""

    def __init__(self, work):
        self.work = work
        self.store = os.path.join(work, "store")
        self.queries = os.path.join(work, "queries.jsonl")
        os.makedirs(self.store)
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools", "update_server"), "--store", self.store,
             "--port", str(UPDATE_PORT), "--log", self.queries],
            stdout=subprocess.PIPE, text=True)
        assert self.server.stdout.readline().startswith("listening")

    def publish(self, sample_exe, version):
        content = os.path.join(self.work, "release-" + version)
        os.makedirs(content)
        # A plain quorbin.exe entry: the updater replaces the running one by
        # renames, and the installed version is the new one's.
        set_version.set_version(sample_exe, version, os.path.join(content, "quorbin.exe"))
        with open(os.path.join(content, "readme.txt"), "w") as f:
            f.write("Quorbin %s\r\n" % version)
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), content,
                        "--store", self.store, "--channel", "home", "--version", version,
                        "--base-url", "http://127.0.0.1:%d" % UPDATE_PORT],
                       check=True, stdout=subprocess.DEVNULL)
        return content

    def entries(self):
        if not os.path.exists(self.queries):
            return []
        with open(self.queries) as f:
            return [json.loads(l) for l in f]

    def stop(self):
        self.server.send_signal(signal.SIGTERM)
        self.server.wait(timeout=10)


@pytest.fixture
def publisher(update_host, tmp_path):  # noqa: F811
    publisher = Publisher(str(tmp_path))
    yield publisher
    publisher.stop()


def update_to(install, publisher, sample_exe, old, new):
    content = publisher.publish(sample_exe, new)
    before = install.start()
    relaunched = "relaunched after an update from %s; updater ended" % old
    wait_for(lambda: relaunched in install.log("quorbin.log")[before:], 120, "the relaunch")
    # The download's progress as the sample notes it, the last at 100%.
    progress = [l for l in install.log("quorbin.log")[before:] if l.startswith("download ")]
    assert progress and re.fullmatch(r"download 100% \(\d+ bytes\)", progress[-1]), progress
    lines = [l for l in install.log("quorbin.log")[before:] if not l.startswith("download ")]
    assert lines[0].startswith("start version=%s " % old)
    assert lines[2] == "update ready: saving and closing"
    # The copy the updater started is the new quorbin.exe.
    relaunch = lines.index(relaunched)
    assert lines[relaunch - 1].startswith("start version=%s " % new)
    # What the run did, from the updater's record.
    wait_for(lambda: len(install.log("quorbin.log")) > before + len(progress) + relaunch + 1, 30,
             "the record's line")
    assert install.log("quorbin.log")[before + len(progress) + relaunch + 1] == \
        "last run: installed %s -> %s" % (old, new)
    with open(os.path.join(install.path, "quorbin.exe"), "rb") as f, \
            open(os.path.join(content, "quorbin.exe"), "rb") as g:
        assert f.read() == g.read()
    assert install.log("update.log")[-1] == "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
    install.close_app()


def test_two_releases_raise_the_version_and_the_next_day_is_quiet(wine_prefix, tmp_path, sample_exe,
                                                                  win32_dir, publisher):
    install = Install(wine_prefix, tmp_path, sample_exe, win32_dir)
    update_to(install, publisher, sample_exe, "1.0.0.0", "1.1.0.0")
    install.back_a_day()
    update_to(install, publisher, sample_exe, "1.1.0.0", "1.2.0.0")

    # The next day: the updater asks, hears of nothing newer and ends with
    # 0; nothing is downloaded and the application goes on running.
    install.back_a_day()
    served = len(publisher.entries())
    before = install.start()
    wait_for(lambda: "updater ended: exit code 0 (nothing to do)" in install.log("quorbin.log")[before:],
             60, "the updater's end")
    assert install.log("quorbin.log")[before].startswith("start version=1.2.0.0 ")
    wait_for(lambda: "last run: up-to-date 1.2.0.0 -> 1.2.0.0" in install.log("quorbin.log")[before:],
             30, "the record's line")
    (query,) = publisher.entries()[served:]
    assert query["kind"] == "query" and query["query"]["v"] == "1.2.0.0"
    assert query["answer"] != "update"
    assert "Check Version OK" not in install.log("update.log")[-1]
    install.close_app()
    assert [l for l in install.log("quorbin.log") if l.startswith("relaunched ")] == [
        "relaunched after an update from 1.0.0.0; updater ended",
        "relaunched after an update from 1.1.0.0; updater ended"]


def test_builds_from_the_contract_header_alone(tmp_path):
    """The commands of docs/integration.md, with nothing of the tree but
    include/ on the include path, as C++11, warning-free."""
    sample = os.path.join(ROOT, "examples", "quorbin")
    rc_obj, exe = str(tmp_path / "quorbin_rc.o"), str(tmp_path / "quorbin.exe")
    subprocess.run(["i686-w64-mingw32-windres", "-O", "coff", os.path.join(sample, "quorbin.rc"),
                    "-o", rc_obj], check=True)
    r = subprocess.run(["i686-w64-mingw32-g++", "-std=c++11", "-Wall", "-Wextra", "-O2", "-municode",
                        "-mwindows", "-static", "-I", os.path.join(ROOT, "include"),
                        os.path.join(sample, "quorbin.cpp"), rc_obj, "-lshell32", "-lversion",
                        "-o", exe], capture_output=True, text=True)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    assert os.path.getsize(exe) > 0
