"""One real update, end to end, on this machine.

Makes a throw-away release key pair and an updater built with its public
key, publishes a sample release signed with it, starts the reference
update server on the build's update host (127.0.0.1:18470), lays out an
application directory
with the test application at an older version, and starts that application
under Wine; it starts qbupdate.exe, which updates it and relaunches it. Then
a second start shows the daily schedule holding. Everything it starts is
ended when it finishes.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from tests.harness.builds import build_dir, zstd_source_dir  # noqa: E402
from tests.harness import contract, wine  # noqa: E402
from tests.integration.update_rig import UPDATE_PORT, AppDir, field, read_record, update_host_lock, wait_for  # noqa: E402

BUILD = build_dir()
WIN32 = os.path.join(BUILD, "win32")
DEMO_UPDATER = os.path.join(BUILD, "win32-demo")

PORT = UPDATE_PORT
LOG_DRIVER = "--log-level=%d" % contract.value("kLogLevelUpdater")  # passed on by quorbin.exe
OLD, NEW = "1.0.0.0", "1.1.0.0"

# What the updater's exit code tells the application (docs/integration.md).
EXIT_MEANINGS = {
    contract.value("kUpdaterExitUpdated"): "updated: a newer release was downloaded, checked and installed",
    contract.value("kUpdaterExitNothingDone"): "nothing installed: not due, up to date, or a step failed;"
                                              " update.log's last line says which",
}


def exit_code_text(code):
    return "%s (%s)" % (code, EXIT_MEANINGS.get(int(code), "not an exit code of the updater"))


def say(text=""):
    print(text, flush=True)


def section(title):
    say()
    say("== " + title)


def ensure_built():
    if not shutil.which("wine") and not os.path.exists("/usr/lib/wine/wine"):
        subprocess.run([os.path.join(ROOT, "scripts", "setup")], check=True)
    needed = [os.path.join(WIN32, "tests", "apps", "quorbin.exe"),
              os.path.join(BUILD, "native", "qbtool")]
    if not all(os.path.exists(p) for p in needed):
        subprocess.run([os.path.join(ROOT, "scripts", "build"), "--release-keys"], check=True)


def signed_updater(work):
    """A key pair made now and thrown away with the demo, and qbupdate.exe
    built with its public key (DEMO_UPDATER), which installs only what that
    key signed. Returns the private key's path."""
    private = os.path.join(work, "demo-release.pem")
    public = os.path.join(work, "demo-release.pub.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout",
                    "-out", private], check=True)
    subprocess.run(["openssl", "ec", "-in", private, "-pubout", "-out", public], check=True,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["cmake", "-S", ROOT, "-B", DEMO_UPDATER, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQB_ZSTD_SOURCE_DIR=" + zstd_source_dir(),
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-i686.cmake"),
                    "-DQB_TESTS=OFF", "-DQB_RELEASE_KEYS=" + public],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", DEMO_UPDATER, "-j", str(os.cpu_count() or 2),
                    "--target", "qbupdate"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(BUILD, "native", "qbtool"), "info",
                    os.path.join(DEMO_UPDATER, "qbupdate.exe")], check=True)
    return private


def sample_release(work):
    content = os.path.join(work, "release")
    os.makedirs(os.path.join(content, "plugins"))
    os.makedirs(os.path.join(content, "docs"))
    with open(os.path.join(content, "readme.txt"), "w") as f:
        f.write("Quorbin %s\r\nWhat is new: everything.\r\n" % NEW)
    with open(os.path.join(content, "plugins", "render.dll"), "wb") as f:
        f.write(os.urandom(200000))
    with open(os.path.join(content, "docs", "changes.txt"), "w") as f:
        f.write("%s: the demo release\r\n" % NEW)
    return content


def main():
    ensure_built()
    with update_host_lock():  # a test run of another checkout finishes first
        return demo()


def demo():
    work = tempfile.mkdtemp(prefix="qbupdate-demo-")
    store = os.path.join(work, "store")
    queries = os.path.join(work, "queries.jsonl")
    server = None
    prefix = None
    try:
        section("a throw-away release key, and the updater built to trust it")
        key = signed_updater(work)

        section("publish release %s for channel home, signed" % NEW)
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), sample_release(work),
                        "--store", store, "--channel", "home", "--version", NEW,
                        "--base-url", "http://127.0.0.1:%d" % PORT, "--sign-key", key], check=True)

        section("start the update server on 127.0.0.1:%d" % PORT)
        server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "update_server"),
                                   "--store", store, "--port", str(PORT), "--log", queries],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = server.stdout.readline().strip()
        say(line)
        if not line.startswith("listening"):
            say("demo: the update server did not start; is port %d in use?" % PORT)
            return 1

        section("install the application at version %s (Wine prefix being made)" % OLD)
        prefix = wine.WinePrefix()
        app = AppDir(prefix, work, WIN32, version=OLD, name="Quorbin App", updater_dir=DEMO_UPDATER)
        say("application directory: " + app.win(app.path))

        section("start quorbin.exe; it starts qbupdate.exe")
        proc = app.launch_app_with_updater("--cid=home", LOG_DRIVER, "--on-ready=exit")
        wait_for(lambda: any(l.startswith("upid-exit ") for l in read_record(app.record)), 120,
                 "the updater to end")
        proc.wait(timeout=30)
        lines = read_record(app.record)
        started = next(l for l in lines if l.startswith("updater-started "))
        say("updater started:  " + field(started, "cmdline"))

        section("the query the server saw")
        for entry in map(json.loads, open(queries)):
            if entry.get("query"):
                say(entry["request_line"])
                say("  answer: %s %s" % (entry.get("answer"), entry.get("served_version") or ""))

        section("update.log")
        for line in app.log_lines():
            say("  " + line)
        say("  (the last line tells where a run ended: docs/integration.md, \"Exit codes and log endings\")")

        section("the application directory after the update")
        for dirpath, dirs, files in sorted(os.walk(app.path)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                say("  %-40s %8d bytes" % (os.path.relpath(path, app.path), os.path.getsize(path)))

        section("the hand-over")
        say("message received: " + next(l for l in lines if l.startswith("message ")))
        relaunched = next(l for l in lines if l.startswith("relaunched "))
        say("relaunched as:    " + field(relaunched, "cmdline"))
        say("  --app-upid=%s is the updater (pid %s), --app-uver=%s the version before"
            % (field(relaunched, "upid"), field(started, "pid"),
               field(relaunched, "uver")))
        ended = next(l for l in read_record(app.record) if l.startswith("upid-exit "))
        say("updater exit code: " + exit_code_text(field(ended, "code")))

        section("second start right after: the daily schedule holds")
        before = len(app.log_lines())
        open(app.record, "w").close()
        proc = app.launch_app_with_updater("--cid=home", LOG_DRIVER,
                                           "--exit-with-updater", "--max-lifetime-ms=60000")
        proc.wait(timeout=120)
        for line in app.log_lines()[before:]:
            say("  " + line)
        say("  (\"Check Update Failed\": not due, an update was installed less than a day ago)")
        ended = next(l for l in read_record(app.record) if l.startswith("updater-exit "))
        say("updater exit code: " + exit_code_text(field(ended, "code")))
        return 0
    finally:
        if prefix is not None:
            prefix.close()
            wine.drop_template()
        if server is not None:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
