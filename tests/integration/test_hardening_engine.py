"""Hostile servers against the download engine under Wine: a body that never
ends, a gzip body that unpacks far past the bound, a huge Content-Length
with ranges, and an FTP server that takes a restart but names no size."""
import gzip
import hashlib
import os
import re
import shutil

import pytest

from test_download_common import download, qbtool_exe

MIB = 1024 * 1024


@pytest.fixture
def dl(wine_session, win32_dir, tmp_path):
    def run(url, *options, name="out.bin", limit="20000"):
        return download(wine_session, win32_dir, url, tmp_path / name, "--time-limit", limit,
                        *options, tmp_path=tmp_path)
    return run


def temp_download(prefix, win32_dir, url, *options):
    r = prefix.run(qbtool_exe(win32_dir), "download", "--temp", url, *options, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def private_folders(prefix):
    """The updater's private folders left in the prefix's temporary directories."""
    users = os.path.join(prefix.drive_c, "users")
    return [d for d, _, _ in os.walk(users) if re.match(r"^qb-[0-9a-f]{32}$", os.path.basename(d))]


GZIP_BOMB = gzip.compress(b"\0" * (64 * MIB), 9)  # about 64 KiB on the wire


@pytest.mark.parametrize("route, bound", [
    # gzip: the bound counts the bytes after decoding, not those on the wire.
    (dict(body=GZIP_BOMB, headers={"Content-Encoding": "gzip"}, content_length=None), 8 * MIB),
    # No length and no end: the bound stops it long before the time limit.
    (dict(virtual_size=1 << 40, content_length=None), 8 * MIB),
    # A length above the bound is refused before the file is made, ranges or not.
    (dict(virtual_size=1 << 40, ranges=True), 8 * MIB),
], ids=["gzip-bomb", "endless", "huge-length-with-ranges"])
def test_a_body_over_the_bound_fails_and_leaves_no_file(http_server, dl, tmp_path, route, bound):
    url = http_server.route("/bomb", **route)
    r = dl(url, "--max-bytes", str(bound), "--connections", "5")
    assert r.returncode == 1 and r.status == "Error", r
    assert r.fields["error class"] == "4", r
    assert int(r.fields["received"]) <= bound, r
    assert "Body over the bound of %d bytes." % bound in r.log, r
    assert not (tmp_path / "out.bin").exists()


def test_a_gzip_body_under_the_bound_is_whole(http_server, dl, tmp_path):
    data = os.urandom(100000) + b"\0" * (3 * MIB)
    url = http_server.route("/ok", body=gzip.compress(data), headers={"Content-Encoding": "gzip"},
                            content_length=None)
    r = dl(url, "--max-bytes", str(len(data)))
    assert r.returncode == 0, r
    assert (tmp_path / "out.bin").read_bytes() == data


@pytest.mark.parametrize("route, ok", [
    (dict(virtual_size=1 << 40, content_length=None), False),  # endless, cut by the time limit
    (dict(virtual_size=1 << 40, ranges=True), False),  # over the default bound of 1 GiB
    (dict(body=GZIP_BOMB, headers={"Content-Encoding": "gzip"}, content_length=None), True),
], ids=["endless", "huge-length-with-ranges", "gzip-under-default-bound"])
def test_temporary_downloads_leave_nothing_behind(http_server, wine_prefix, win32_dir, route, ok):
    url = http_server.route("/t", **route)
    rc, out, err = temp_download(wine_prefix, win32_dir, url)
    assert rc == (0 if ok else 1), (out, err)
    if ok:
        assert out.splitlines()[-1] == "md5 " + hashlib.md5(b"\0" * (64 * MIB)).hexdigest()
    assert private_folders(wine_prefix) == []


def test_ftp_restart_without_a_size_stays_sequential(make_ftp_server, dl, tmp_path):
    # The server accepts PORT in the words that make the engine try REST,
    # accepts REST, and refuses SIZE: with no size there are no blocks.
    server = make_ftp_server(size=False, port_reply="PORT command successful.")
    data = os.urandom(3 * MIB + 17)
    url = server.add_file("nosize.bin", data)
    r = dl(url, "--connections", "4")
    assert r.returncode == 0 and r.status == "Complete", r
    assert r.fields["segmented"] == "no" and r.fields["content length"] == "-1", r
    assert (tmp_path / "out.bin").read_bytes() == data
    lines = server.command_lines()
    assert lines.count("RETR /nosize.bin") == 1, lines
    assert [c for c in lines if c.startswith("REST ") and c != "REST 0"] == [], lines


def test_a_planted_xml_library_is_not_loaded_for_metalink(http_server, wine_session, win32_dir,
                                                          tmp_path):
    from test_metalink_download import DATA, METALINK_TYPE, document
    folder = tmp_path / "tool"
    folder.mkdir()
    shutil.copy(qbtool_exe(win32_dir), folder / "qbtool.exe")
    shutil.copy(os.path.join(win32_dir, "tests", "wintools", "planted_dll.dll"),
                folder / "msxml3.dll")
    mirror = http_server.route("/m/file.bin", body=DATA, ranges=True)
    url = http_server.route("/get/file.metalink", body=document([("file.bin", [("http", mirror)])]),
                            content_type=METALINK_TYPE)
    # Windows' search order: the program's folder before the system's.
    env = dict(wine_session.env,
               WINEDLLOVERRIDES=wine_session.env["WINEDLLOVERRIDES"] + ";msxml3=n,b")
    r = wine_session.run(str(folder / "qbtool.exe"), "download", url,
                         wine_session.windows_path(str(tmp_path / "out.bin")), "--time-limit",
                         "60000", env=env, timeout=120)
    assert r.returncode == 0, r.stdout
    assert (tmp_path / "out.bin").read_bytes() == DATA
    assert not (folder / "msxml3.dll.loaded").exists()


def test_a_temporary_download_follows_a_metalink_answer_into_its_own_file(http_server, wine_prefix,
                                                                         win32_dir):
    # The private file is the target; the document goes to a file of its own
    # beside it and is gone with the rest.
    from test_metalink_download import DATA, METALINK_TYPE, document
    mirror = http_server.route("/m/file.bin", body=DATA, ranges=True)
    url = http_server.route("/get/file.metalink", body=document([("file.bin", [("http", mirror)])]),
                            content_type=METALINK_TYPE)
    rc, out, err = temp_download(wine_prefix, win32_dir, url)
    assert rc == 0, (out, err)
    name, digest = out.splitlines()[-2:]
    assert re.search(r"\\qb-[0-9a-f]{32}\\download-1\.tmp$", name), name
    assert digest == "md5 " + hashlib.md5(DATA).hexdigest()
    assert private_folders(wine_prefix) == []
