#!/usr/bin/python3
"""Throw-away Wine prefixes for every Windows-side test.

A prefix is made once per test session from `wineboot` (null graphics
driver, no Mono or Gecko prompts, WINEDEBUG=-all) and kept as a template;
each WinePrefix copies it, keeps one persistent wineserver for its life, and
on close ends that wineserver and with it every Windows process started in
the prefix, then removes the prefix. It works as a context manager, so a
failing test still cleans up.

Command line, for scripts:
    wine.py session -- COMMAND [ARGS]   run COMMAND with WINEPREFIX etc. set
                                        to a fresh prefix, then clean up
"""
import atexit
import glob
import os
import shutil
import subprocess
import sys
import tempfile

WINE_DIR = "/usr/lib/wine"
WINE = shutil.which("wine") or os.path.join(WINE_DIR, "wine")
WINESERVER = shutil.which("wineserver") or os.path.join(WINE_DIR, "wineserver")

_template = None
# A template made once for every process of a run (the workers of a
# parallel test run), by share_template() in the process that starts them.
TEMPLATE_ENV = "QB_WINE_TEMPLATE"


def base_env(prefix):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": prefix,
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "DISPLAY": "",
    })
    env["PATH"] = WINE_DIR + os.pathsep + env.get("PATH", "")
    return env


def _make_template():
    global _template
    if os.environ.get(TEMPLATE_ENV):
        return os.environ[TEMPLATE_ENV]
    if _template and os.path.isdir(_template):
        return _template
    root = tempfile.mkdtemp(prefix="qb-wine-template-")
    prefix = os.path.join(root, "prefix")
    env = base_env(prefix)
    subprocess.run([WINE, "wineboot", "-i"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                    "/d", "null", "/f"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], env=env, check=True)
    _template = prefix
    atexit.register(drop_template)  # also for a caller that never drops it
    return prefix


def share_template():
    """Makes the template now for this process and every process it starts
    later: each parallel worker copies it instead of booting a prefix of its
    own (a boot costs seconds and the disk space of a prefix)."""
    os.environ[TEMPLATE_ENV] = _make_template()


def drop_template():
    global _template
    if _template:
        shutil.rmtree(os.path.dirname(_template), ignore_errors=True)
        _template = None
# A template made once for every process of a run (the workers of a
# parallel test run), by share_template() in the process that starts them.
TEMPLATE_ENV = "QB_WINE_TEMPLATE"


class WinePrefix:
    """One prefix with its own wineserver; close() ends everything in it."""

    def __init__(self):
        template = _make_template()
        self.root = tempfile.mkdtemp(prefix="qb-wine-")
        self.path = os.path.join(self.root, "prefix")
        self.env = base_env(self.path)
        self.closed = False
        try:
            shutil.copytree(template, self.path, symlinks=True)
            # Keep one wineserver for the prefix's life: program starts stay fast.
            subprocess.run([WINESERVER, "-p"], env=self.env, check=True)
            # Start the prefix's background services now, with no pipes of
            # ours: a service that inherits a caller's stdout would keep that
            # pipe open after the program itself has ended, and the caller
            # would wait on it.
            subprocess.run([WINE, "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        except BaseException:
            self.close()  # a half-made prefix (a full disk) is not left behind
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def drive_c(self):
        return os.path.join(self.path, "drive_c")

    def clear_url_cache(self):
        """Empties WinINet's URL cache between program runs. Wine copies every
        FTP download there whatever the request's flags, so a benchmark that
        loops over FTP would otherwise fill the disk and slow its later rounds."""
        for cache in glob.glob(os.path.join(self.drive_c, "users", "*", "AppData", "Local",
                                            "Microsoft", "Windows", "INetCache")):
            shutil.rmtree(cache, ignore_errors=True)

    def windows_path(self, unix_path):
        """The path a Windows program sees for a Unix path (through Z:)."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def popen(self, program, *args, **kwargs):
        kwargs.setdefault("env", self.env)
        return subprocess.Popen([WINE, program, *args], **kwargs)

    def run(self, program, *args, timeout=120, **kwargs):
        """Runs a Windows program to its end; returns the CompletedProcess."""
        kwargs.setdefault("env", self.env)
        kwargs.setdefault("capture_output", True)
        return subprocess.run([WINE, program, *args], timeout=timeout, **kwargs)

    def reg_add(self, key, name, kind, data):
        self.run("reg", "add", key, "/v", name, "/t", kind, "/d", str(data), "/f", check=True)

    def close(self):
        if self.closed:
            return
        self.closed = True
        subprocess.run([WINESERVER, "-k"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


def main(argv):
    if len(argv) < 3 or argv[1] != "session" or argv[2] != "--" or len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    try:
        with WinePrefix() as prefix:
            return subprocess.run(argv[3:], env=prefix.env).returncode
    finally:
        drop_template()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
