"""FTP downloads through the engine under Wine against pyftpdlib and vsftpd."""
import json
import os
import subprocess
import sys

import pytest

from test_download_common import download
from tests.servers.common import reproducible_bytes as payload
from tests.servers.vsftpd import Vsftpd

SIZE = 3 * 1024 * 1024 + 4321
DATA = payload(SIZE, 1)


@pytest.fixture
def dl(wine_session, win32_dir, tmp_path):
    def run(url, *options, name="out.bin", limit="60000", timeout=120):
        return download(wine_session, win32_dir, url, tmp_path / name, "--time-limit", limit,
                        *options, tmp_path=tmp_path, timeout=timeout)
    return run


def read(tmp_path, name="out.bin"):
    with open(tmp_path / name, "rb") as f:
        return f.read()


def assert_block_offsets(offsets, size, connections):
    """Block connections restart inside the file, each where a block of its
    own begins; the file's bytes show that each restart was at the right
    place. Where the blocks begin is not fixed: a split halves what is
    missing when it is made, and a connection that ends its block early
    takes half of the largest one left. A block that the first connection
    reaches before its own connection has opened is taken over by the first
    one; that connection, left without a block, restarts at 0 and is
    closed."""
    inside = set(offsets) - {0}
    assert all(0 < o < size for o in inside), (offsets, size)
    assert len(inside) >= connections - 2, offsets


def rest_offsets(lines):
    return [int(c.split()[1]) for c in lines if c.startswith("REST ")]


def test_whole_download_with_the_size_from_the_server(make_ftp_server, dl, tmp_path):
    # pyftpdlib's own PORT reply is not "200 PORT ...": no restart is tried
    # and the file comes in one sequential transfer.
    server = make_ftp_server()
    url = server.add_file("whole.bin", DATA)
    r = dl(url, "--connections", "4")
    assert r.returncode == 0, r
    assert r.status == "Complete" and r.fields["segmented"] == "no", r
    assert int(r.fields["content length"]) == len(DATA)
    assert read(tmp_path) == DATA
    lines = server.command_lines()
    assert "RETR /whole.bin" in lines and rest_offsets(lines) == []
    assert any(c.startswith("PORT ") for c in lines)


@pytest.mark.parametrize("options, length, segmented", [
    # No SIZE: the length stays unknown and the transfer runs to its end.
    (dict(size=False), "-1", "no"),
    # REST refused (502) after an accepted PORT: sequential, from offset 0.
    (dict(rest=False, port_reply="PORT command successful."), str(len(DATA)), "no"),
    # REST accepted: segmented.
    (dict(port_reply="PORT command successful."), str(len(DATA)), "yes"),
])
def test_servers_without_size_or_restart(make_ftp_server, dl, tmp_path, options, length, segmented):
    server = make_ftp_server(**options)
    url = server.add_file("s.bin", DATA)
    r = dl(url, "--connections", "1")
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert r.fields["content length"] == length and r.fields["segmented"] == segmented, r


def test_first_open_sends_rest_0_and_learns_range_support(vsftpd_server, dl, tmp_path):
    url = vsftpd_server.add_file("one.bin", DATA)
    r = dl(url, "--connections", "1")
    assert r.status == "Complete", r
    assert r.fields["segmented"] == "yes", r
    assert read(tmp_path) == DATA
    lines = vsftpd_server.command_lines()
    assert rest_offsets(lines) == [0]
    # REST goes after the accepted PORT and before the RETR.
    assert lines.index("REST 0") > max(i for i, c in enumerate(lines) if c.startswith("PORT "))
    assert lines.index("REST 0") < lines.index("RETR /one.bin")


def test_segmented_download_fetches_blocks_through_rest(dl, tmp_path):
    # Paced, so that on a loaded machine the first connection cannot read
    # every block itself before the others have opened theirs.
    server = Vsftpd(rate=4 * 1024 * 1024).start()
    try:
        data = payload(12 * 1024 * 1024 + 99, 3)
        url = server.add_file("big.bin", data)
        r = dl(url, "--connections", "4")
        lines = server.command_lines()
    finally:
        server.stop()
    assert r.status == "Complete", r
    assert read(tmp_path) == data
    offsets = rest_offsets(lines)
    assert offsets[0] == 0
    assert_block_offsets(offsets, len(data), 4)
    assert lines.count("RETR /big.bin") >= 4


# pyftpdlib in a process of its own: run in a thread of the test process it
# stalled for 30 s whenever a block connection closed its control connection
# and opened the next one at once (vsftpd and a separate pyftpdlib do not).
SERVER_PROCESS = r"""
import json, os, sys
from tests.servers.ftp_server import FtpTestServer
server = FtpTestServer(port_reply="PORT command successful.", **json.loads(sys.argv[2])).start()
with open(os.path.join(server.root, "seg.bin"), "wb") as f, open(sys.argv[1], "rb") as src:
    f.write(src.read())
print(server.port, flush=True)
sys.stdin.read()
print(json.dumps(server.command_lines()), flush=True)
server.stop()
"""


def segmented_from_pyftpdlib(dl, tmp_path, data, refused=()):
    """A 4-connection download from pyftpdlib in a process of its own; the
    result and the server's command lines. The pace of each data connection
    keeps the first connection from reading all blocks itself before the
    others have opened theirs, as it can on a loaded machine."""
    source = tmp_path / "source.bin"
    source.write_bytes(data)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    options = {"refuse_sessions": list(refused), "rate": 4 * 1024 * 1024}
    # Run from the root, where the child finds the test rig by Python's rule.
    server = subprocess.Popen([sys.executable, "-c", SERVER_PROCESS, str(source), json.dumps(options)],
                              cwd=root, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = int(server.stdout.readline())
        r = dl("ftp://127.0.0.1:%d/seg.bin" % port, "--connections", "4")
        lines = json.loads(server.communicate(b"", timeout=30)[0].decode().strip().splitlines()[-1])
    finally:
        if server.poll() is None:
            server.kill()
    return r, lines


def test_segmented_with_pyftpdlib_when_its_port_reply_is_200_port(dl, tmp_path):
    data = payload(8 * 1024 * 1024 + 5, 4)
    r, lines = segmented_from_pyftpdlib(dl, tmp_path, data)
    assert r.status == "Complete", r
    assert read(tmp_path) == data
    assert_block_offsets(rest_offsets(lines), len(data), 4)


def test_a_block_connection_that_cannot_connect_leaves_its_block_to_the_others(dl, tmp_path):
    # The third control connection (the second block's) is closed before
    # the greeting: under Wine its connect fails within the call.
    data = payload(8 * 1024 * 1024 + 5, 5)
    r, lines = segmented_from_pyftpdlib(dl, tmp_path, data, refused=[3])
    assert r.status == "Complete", r
    assert read(tmp_path) == data
    assert "could not connect for its block" in r.log


def test_refused_active_connection_switches_to_passive_without_rest(make_ftp_server, dl, tmp_path):
    server = make_ftp_server(refuse_active=True, port_reply="PORT command successful.")
    url = server.add_file("p.bin", DATA)
    r = dl(url, "--connections", "3")
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert r.fields["segmented"] == "no"
    assert r.elapsed >= 9.5, "the passive attempt follows the 10-second retry"
    lines = server.command_lines()
    first_retr = lines.index("RETR /p.bin")
    assert "PASV" in lines[:first_retr] and rest_offsets(lines) == []
    assert lines.count("RETR /p.bin") == 1


def test_refused_active_connection_within_the_time_limit_is_cut(make_ftp_server, dl, tmp_path):
    server = make_ftp_server(refuse_active=True)
    url = server.add_file("p.bin", DATA)
    r = dl(url, limit="3000")
    assert r.status == "UserCancel", r
    assert "Return by wait timeout." in r.log


def test_percent_escapes_in_the_path_are_decoded(vsftpd_server, dl, tmp_path):
    url = vsftpd_server.add_file("dir x/a b%c.bin", DATA)
    url = url.replace(" ", "%20").replace("%c", "%25c")
    r = dl(url)
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert "RETR /dir x/a b%c.bin" in vsftpd_server.command_lines()


def test_line_break_in_the_decoded_path_is_never_sent(make_ftp_server, dl, tmp_path):
    server = make_ftp_server()
    server.add_file("a.bin", DATA)
    r = dl(server.url("a.bin%0D%0ADELE%20a.bin"))
    assert r.status == "Error", r
    assert not any("DELE" in c for c in server.command_lines())


@pytest.mark.parametrize("where", ["url", "job", "user in url, password from job"])
def test_credentials(make_ftp_server, dl, tmp_path, where):
    from tests.servers.ftp_server import PASSWORD, USER
    server = make_ftp_server()
    server.add_file("c.bin", DATA)
    if where == "url":
        r = dl(server.url("c.bin", user=USER, password=PASSWORD), "--user", "nobody",
               "--password", "wrong")
    elif where == "job":
        r = dl(server.url("c.bin"), "--user", USER, "--password", PASSWORD)
    else:
        r = dl(server.url("c.bin", user=USER), "--password", PASSWORD)
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert "USER " + USER in server.command_lines()
    assert "USER nobody" not in server.command_lines()


def test_http_302_to_an_ftp_location(http_server, vsftpd_server, dl, tmp_path):
    ftp = vsftpd_server.add_file("moved here.bin", DATA).replace(" ", "%20")
    url = http_server.route("/pkg.bin", status=302, location=ftp)
    r = dl(url)
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert "RETR /moved here.bin" in vsftpd_server.command_lines()
