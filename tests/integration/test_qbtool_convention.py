"""qbtool's command-line convention: --version; --help on every command to
stdout with exit 0; errors to stderr, 2 for usage and 1 for failure; what
qbtool download says about how a download ended (real servers on 127.0.0.1,
real WinINet under Wine), its option ranges, its progress line only on a
terminal; the machine id only on Windows."""
import os
import pty
import re
import select
import subprocess
import time

import pytest

from fixtures_servers import unused_port
from test_download_common import download, qbtool_exe

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(qbupdate VERSION ([0-9.]+)", f.read()).group(1)


@pytest.fixture(scope="module")
def qbtool(native_dir):
    path = os.path.join(native_dir, "qbtool")
    assert os.path.exists(path), "%s is missing: run scripts/build" % path

    def run(*args, **kwargs):
        return subprocess.run([path, *args], capture_output=True, text=True, timeout=60, **kwargs)
    return run


@pytest.fixture(scope="module")
def command_names(qbtool):
    listing = qbtool("--help")
    assert listing.returncode == 0 and listing.stderr == ""
    names = re.findall(r"^  (\S+) ", listing.stdout, re.M)
    assert {"download", "md5", "mid", "sha256", "unzip", "version-compare"} <= set(names)
    return names


def test_version(qbtool):
    r = qbtool("--version")
    assert (r.returncode, r.stdout, r.stderr) == (0, "qbtool %s\n" % project_version(), "")


@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_every_command_prints_its_help_to_stdout(qbtool, command_names, flag):
    for name in command_names:
        r = qbtool(name, flag)
        assert (r.returncode, r.stderr) == (0, ""), name
        assert r.stdout.startswith("usage: qbtool %s " % name), name


def test_help_after_other_arguments_and_a_file_named_help(qbtool, tmp_path):
    assert qbtool("download", "http://127.0.0.1/", "out.bin", "--help").returncode == 0
    # After a lone "--" it is a file name.
    (tmp_path / "--help").write_bytes(b"abc")
    r = qbtool("md5", "--", "--help", cwd=str(tmp_path))
    assert (r.returncode, r.stdout) == (0, "900150983cd24fb0d6963f7d28e17f72\n")
    r = qbtool("sha256", "--", "--help", cwd=str(tmp_path))
    assert r.returncode == 0 and r.stdout.startswith("ba7816bf")


@pytest.mark.parametrize("args, code, message", [
    (["no-such-command"], 2, "unknown command"),
    ([], 2, "usage: qbtool COMMAND"),
    (["md5"], 2, "usage: qbtool md5"),
    (["md5", "/no/such/file"], 1, "no such file"),
    (["download", "http://127.0.0.1/", "x", "--connections", "0"], 2, "--connections wants 1 to 10"),
    (["download", "http://127.0.0.1/", "x", "--connections", "11"], 2, "--connections wants 1 to 10"),
    (["download", "http://127.0.0.1/", "x", "--no-such-option"], 2, "usage: qbtool download"),
    (["mid", "--sid"], 2, "usage: qbtool mid"),
    # The native build has no machine id to give: it says so instead of
    # printing one made of nothing.
    (["mid"], 1, "needs Windows"),
])
def test_errors_go_to_stderr_with_their_exit_code(qbtool, args, code, message):
    r = qbtool(*args)
    assert r.returncode == code, r
    assert message in r.stderr and r.stdout == "", r


def test_download_help_names_its_defaults(qbtool):
    text = qbtool("download", "--help").stdout
    assert "default 5000" in text
    assert "1 to 10 (default 1)" in text


def outcome(result):
    return result.fields.get("outcome")


def test_download_names_a_refused_connection(wine_session, win32_dir, tmp_path):
    r = download(wine_session, win32_dir, "http://127.0.0.1:%d/f.bin" % unused_port(),
                 tmp_path / "f.bin", "--time-limit", "2000")
    assert r.returncode == 1
    assert outcome(r).startswith("time limit of 2000 ms reached: connection refused (WinINet 12029)"), r


def test_download_names_a_name_that_does_not_resolve(wine_session, win32_dir, tmp_path):
    r = download(wine_session, win32_dir, "http://no-such-host.invalid/f.bin", tmp_path / "f.bin",
                 "--time-limit", "2000")
    assert r.returncode == 1
    assert "host name not resolved (WinINet 12007)" in outcome(r), r


@pytest.mark.parametrize("status, words", [
    (404, "HTTP status 404 (not found)"),
    # A partial answer to a request for the whole file is not taken: the
    # real code is named, not the 200 that was hoped for.
    (206, "the server answered HTTP status 206 (partial content)"),
    (503, "the server answered HTTP status 503 (service unavailable)"),
])
def test_download_names_the_http_status(wine_session, win32_dir, tmp_path, http_server, status, words):
    url = http_server.route("/f.bin", status=status, body=b"x" * 100)
    r = download(wine_session, win32_dir, url, tmp_path / "f.bin", "--time-limit", "2000")
    assert r.returncode == 1
    assert words in outcome(r), r
    assert r.fields["http status"] == str(status)


def test_download_names_the_time_limit_a_stall_and_a_cut(wine_session, win32_dir, tmp_path, http_server):
    url = http_server.route("/slow.bin", body=b"s" * 200000, rate=20000)
    r = download(wine_session, win32_dir, url, tmp_path / "a.bin", "--time-limit", "1500")
    assert (r.returncode, outcome(r)) == (1, "time limit of 1500 ms reached"), r
    url = http_server.route("/stall.bin", body=b"s" * 200000, delay=5)
    r = download(wine_session, win32_dir, url, tmp_path / "b.bin", "--stall-limit", "1500",
                 "--time-limit", "20000")
    assert (r.returncode, outcome(r)) == (1, "stalled: no byte for 1500 ms"), r
    url = http_server.route("/cut.bin", body=b"s" * 200000, cut_after=1000)
    r = download(wine_session, win32_dir, url, tmp_path / "c.bin")
    assert (r.returncode, outcome(r)) == (1, "failed: the transfer ended at 1000 of 200000 bytes"), r


def test_download_complete_shows_no_progress_when_not_a_terminal(wine_session, win32_dir, tmp_path,
                                                                 http_server):
    url = http_server.route("/ok.bin", body=os.urandom(3 << 20), rate=2 << 20)
    r = download(wine_session, win32_dir, url, tmp_path / "ok.bin")
    assert (r.returncode, outcome(r)) == (0, "complete"), r
    assert "\r" not in r.stdout.replace("\r\n", "\n")


def test_download_shows_progress_on_a_terminal(wine_session, win32_dir, tmp_path, http_server):
    url = http_server.route("/tty.bin", body=os.urandom(3 << 20), rate=1 << 20)
    leader, follower = pty.openpty()
    proc = wine_session.popen(qbtool_exe(win32_dir), "download", url,
                              wine_session.windows_path(tmp_path / "tty.bin"),
                              stdin=subprocess.DEVNULL, stdout=follower, stderr=subprocess.DEVNULL)
    os.close(follower)
    out = b""
    end = time.monotonic() + 60
    while time.monotonic() < end:
        ready, _, _ = select.select([leader], [], [], 1)
        if ready:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the program ended and closed the terminal
                break
            if not chunk:
                break
            out += chunk
        elif proc.poll() is not None:
            break
    os.close(leader)
    assert proc.wait(timeout=30) == 0
    # Wine's console draws the line with cursor moves in place of spaces
    # and carriage returns: compare without them.
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\s", "", out.decode(errors="replace"))
    assert re.search(r"of3\.1MB,[0-9.]+(MB|bytes)/s,\d+sleft", text), text
    assert "outcome:complete" in text
