"""An application directory under Wine for the updater's end-to-end tests.

AppDir lays out what an installed application has: quorbin.exe (the test
application, with the version the test chooses), "User Data\\Log" for the
log and "User Data\\config" for config.ini. run_updater() starts
qbupdate.exe with the application's switches and returns its exit code;
log_lines() reads update.log.
"""
import configparser
import contextlib
import fcntl
import os
import re
import shutil
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from tests.harness import contract, netns  # noqa: E402
from tests.apps import set_version  # noqa: E402
from tests.apps.records import field, read_record  # noqa: E402

# The update host that scripts/test builds into the updater.
with open(os.path.join(os.path.dirname(os.path.dirname(HERE)), "cmake",
                       "default_update_host.txt")) as _f:
    UPDATE_HOST = _f.read().strip()
UPDATE_PORT = int(UPDATE_HOST.rpartition(":")[2])
LOG_ALL = "0x%x" % contract.value("kLogLevelDownload")  # driver and engine lines
TEMP_DIR_NAME = "7252007A-3716-411C-A2B3-3628B0C3C1C2"  # the fixed folder of older builds
PRIVATE_DIR_NAME = re.compile(r"^qb-[0-9a-f]{32}$")  # one run's private folder


@contextlib.contextmanager
def update_host_lock():
    """Holds the build's update host port for one user at a time: test runs,
    the demo and the benchmark of several checkouts take turns on it. A test
    worker in a network namespace of its own is the port's only user."""
    if netns.is_private():
        yield
        return
    with open(os.path.join("/tmp", "qbupdate-update-host-%d.lock" % UPDATE_PORT), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def wait_for(predicate, timeout, what, interval=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


class AppDir:
    def __init__(self, prefix, root, win32_dir, version="1.0.0.0", name="Quorbin",
                 updater_dir=None):
        self.prefix = prefix
        self.win32_dir = win32_dir
        # qbupdate.exe of another build (a build with release keys), the
        # test application still from win32_dir
        self.updater_dir = updater_dir or win32_dir
        self.path = os.path.join(str(root), name)
        os.makedirs(os.path.join(self.path, "User Data", "Log"))
        self.exe = os.path.join(self.path, contract.value("kMainExecutable"))
        self.record = os.path.join(str(root), "record-%s.txt" % abs(hash(name)))
        set_version.set_version(os.path.join(win32_dir, "tests", "apps", "quorbin.exe"),
                                version, self.exe)
        self.version = version
        self.processes = []

    def popen(self, *args, **kwargs):
        """Starts a Windows program that close() ends if it still runs."""
        proc = self.prefix.popen(*args, **kwargs)
        self.processes.append(proc)
        return proc

    def close(self):
        for proc in self.processes:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    @property
    def qbupdate(self):
        return os.path.join(self.updater_dir, "qbupdate.exe")

    @property
    def log_path(self):
        return os.path.join(self.path, "User Data", "Log", "update.log")

    @property
    def config_path(self):
        return os.path.join(self.path, "User Data", "config", "config.ini")

    def win(self, path):
        return self.prefix.windows_path(path)

    def log_lines(self):
        return read_record(self.log_path)

    def driver_lines(self):
        return [l for l in self.log_lines() if l.startswith("[update] ")]

    def config(self):
        parser = configparser.ConfigParser()
        if os.path.exists(self.config_path):
            parser.read(self.config_path, encoding="utf-8")
        return parser

    def write_config(self, text):
        os.makedirs(os.path.dirname(self.config_path), exist_ok=True)
        with open(self.config_path, "w", newline="\r\n") as f:
            f.write(text)

    def start_app(self, *extra):
        """Starts quorbin.exe sitting with its window; returns (proc, pid, hwnd).
        The record keeps the starts of earlier copies: this one's is the next."""
        def starts():
            return [l for l in read_record(self.record) if l.startswith("start ")]
        earlier = len(starts())
        proc = self.popen(self.exe, "--no-updater", "--record=" + self.win(self.record),
                                 *extra)
        line = wait_for(lambda: starts()[earlier:], 60, "quorbin start")[0]
        return proc, int(field(line, "pid")), int(field(line, "hwnd"))

    def record_env(self, env=None):
        # A relaunched quorbin.exe inherits the updater's environment and
        # records its start where QUORBIN_RECORD says.
        return dict(env or self.prefix.env, QUORBIN_RECORD=self.win(self.record))

    def launch_app_with_updater(self, *extra):
        """Starts quorbin.exe the way the field does: it starts the updater."""
        return self.popen(self.exe, "--updater=" + self.win(self.qbupdate),
                                 "--record=" + self.win(self.record), *extra,
                                 env=self.record_env())

    def run_updater(self, *switches, timeout=120, env=None):
        """Runs qbupdate.exe to its end; returns its exit code."""
        result = self.prefix.run(self.qbupdate, *switches, timeout=timeout,
                                 env=self.record_env(env))
        return result.returncode

    def updater_switches(self, pid, hwnd, cid="home", level=LOG_ALL):
        switches = [contract.switch("kSwitchAppDir", self.win(self.path)),
                    contract.switch("kSwitchAppWindow", hwnd), contract.switch("kSwitchLogLevel", level)]
        if pid is not None:
            switches.append(contract.switch("kSwitchAppPid", pid))
        if cid is not None:
            switches.append(contract.switch("kSwitchChannel", cid))
        return switches

    def relaunch_lines(self):
        """The "relaunched" lines of quorbin.exe copies started by the updater."""
        return [l for l in read_record(self.record) if l.startswith("relaunched ")]

    def temp_files(self):
        """What the updater left in the prefix's temporary directories: its
        private folders (empty or not) with their files, and files in the
        fixed folder that older builds used."""
        found = []
        users = os.path.join(self.prefix.drive_c, "users")
        for dirpath, dirs, files in os.walk(users):
            if PRIVATE_DIR_NAME.match(os.path.basename(dirpath)):
                found.append(dirpath)
            if os.path.basename(dirpath) == TEMP_DIR_NAME or PRIVATE_DIR_NAME.match(
                    os.path.basename(dirpath)):
                found += [os.path.join(dirpath, f) for f in files]
        return found

    def clear_temp(self):
        for f in sorted(self.temp_files(), reverse=True):
            if os.path.isdir(f) and not os.path.islink(f):
                shutil.rmtree(f)
            elif os.path.lexists(f):
                os.remove(f)
