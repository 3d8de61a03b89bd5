"""Headless Chromium (Debian's chromium) for the tests that look at a page
as a person would: the DOM after the browser has loaded it, and a
screenshot.

    dom = dump_dom(url, workdir)              # str: the DOM as serialised by the browser
    screenshot(url, png_path, workdir, width=1280, height=2400)

Each call is one browser process with a throw-away profile under workdir,
ended when it returns. The browser reaches nothing but 127.0.0.1: every
host name fails to resolve, and the background services that would call
out (updates, sync, safe browsing, metrics) are off.
"""
import os
import shutil
import signal
import subprocess
import tempfile

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
TIMEOUT = 90

_QUIET = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
    "--no-first-run", "--no-default-browser-check", "--disable-extensions",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-domain-reliability", "--disable-breakpad",
    "--disable-client-side-phishing-detection", "--safebrowsing-disable-auto-update",
    "--metrics-recording-only", "--no-pings", "--no-proxy-server",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    "--hide-scrollbars", "--force-device-scale-factor=1",
]


def _run(args, workdir):
    profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=workdir)
    proc = subprocess.Popen([CHROMIUM, *_QUIET, "--user-data-dir=" + profile, *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        out, err = proc.communicate(timeout=TIMEOUT)
    finally:
        # The browser's helper processes share its session: end them all.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        shutil.rmtree(profile, ignore_errors=True)
    if proc.returncode != 0:
        raise RuntimeError("chromium failed (%d): %s" % (proc.returncode,
                                                         err.decode(errors="replace")[-2000:]))
    return out


def dump_dom(url, workdir):
    return _run(["--dump-dom", url], workdir).decode("utf-8")


def screenshot(url, png_path, workdir, width=1280, height=2400):
    _run(["--window-size=%d,%d" % (width, height), "--screenshot=" + png_path, url], workdir)
    if not os.path.exists(png_path):
        raise RuntimeError("chromium wrote no screenshot")
    return png_path
