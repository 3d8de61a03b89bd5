"""Metalink answers through the engine under Wine: the document is fetched
and read, then the file comes from its mirrors."""
import glob
import os
import re

import pytest

from test_download_common import download
from tests.servers.common import reproducible_bytes as payload

METALINK_TYPE = "application/metalink+xml"


DATA = payload(2 * 1024 * 1024 + 333, 1)
OTHER = payload(1024 * 1024 + 7, 2)


def document(files, root="metalink", prolog=""):
    """files: [(name, [(type, url), ...]), ...] -> Metalink 3 document bytes."""
    entries = []
    for name, urls in files:
        lines = "".join('        <url type="%s" location="us" preference="%d">%s</url>\n'
                        % (kind, 100 - k, url) for k, (kind, url) in enumerate(urls))
        entries.append('    <file name="%s">\n      <size>%d</size>\n      <resources>\n%s'
                       '      </resources>\n    </file>\n' % (name, len(DATA), lines))
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n%s'
            '<%s version="3.0" xmlns="http://www.metalinker.org/">\n  <files>\n%s  </files>\n</%s>\n'
            % (prolog, root, "".join(entries), root))
    return text.encode()


def temp_documents(prefix):
    """Temporary files and folders named like the engine's, anywhere in the prefix."""
    users = os.path.join(prefix.drive_c, "users")
    return set(glob.glob(os.path.join(users, "**", "zq*.tmp"), recursive=True) +
               glob.glob(os.path.join(users, "**", "qb-" + "[0-9a-f]" * 32), recursive=True))


@pytest.fixture
def ml(wine_session, win32_dir, tmp_path):
    def run(url, *options, name="out.bin", timeout=120):
        before = temp_documents(wine_session)
        r = download(wine_session, win32_dir, url, tmp_path / name, "--time-limit", "60000",
                     "--statuses", *options, tmp_path=tmp_path, timeout=timeout)
        r.new_temp = temp_documents(wine_session) - before
        r.target = wine_session.windows_path(str(tmp_path / name))
        r.prefix = wine_session
        r.observed = [line.split(" ", 2)[1:] for line in r.stdout.splitlines()
                      if line.startswith("observer: ")]
        return r
    return run


def read(tmp_path, name="out.bin"):
    with open(tmp_path / name, "rb") as f:
        return f.read()


def serve_document(http_server, text, path="/get/file.metalink"):
    return http_server.route(path, body=text, content_type=METALINK_TYPE)


def test_second_entry_is_downloaded_from_its_mirror_into_the_target(http_server, ml, tmp_path):
    first = http_server.route("/m/first.bin", body=OTHER, ranges=True)
    second = http_server.route("/m/second.bin", body=DATA, ranges=True)
    url = serve_document(http_server, document([("first.bin", [("http", first)]),
                                                ("second.bin", [("http", second)])]))
    r = ml(url + "#MetalinkFile1", "--connections", "2")
    assert r.returncode == 0, r
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert r.fields.get("server file name") == "second.bin"
    assert r.fields.get("segmented") == "yes"
    # The document was asked for without the suffix; the first entry's mirror never.
    assert [q.target for q in http_server.requests_for("/get/file.metalink")] == ["/get/file.metalink"]
    assert http_server.requests_for("/m/first.bin") == []
    # The temporary document is gone.
    assert r.new_temp == set(), r.new_temp
    # The observer heard the start and then only the mirrors' download into
    # the job's own target; the log still shows the document's steps.
    assert r.observed[0][0] == "ConnectingToServer"
    assert all(path == r.target for status, path in r.observed[1:]), r.observed
    assert [s for s, _ in r.observed].count("FileCreated") == 1
    assert r.observed[-1][0] == "Complete"
    assert r.log.count("FileCreated, Path:") == 2
    document_path = r.log.split("FileCreated, Path:")[1].split("\r\n")[0]
    # The document went into the run's private folder, gone with the command.
    assert re.search(r"\\qb-[0-9a-f]{32}\\download-\d+\.tmp$", document_path), document_path
    unix = os.path.join(r.prefix.drive_c, *document_path[3:].split("\\"))
    assert not os.path.lexists(os.path.dirname(unix)), unix


def test_https_mirror_is_ignored_and_ftp_mirror_serves(http_server, vsftpd_server, ml, tmp_path):
    ftp = vsftpd_server.add_file("mirror file.bin", DATA).replace(" ", "%20")
    dead = http_server.route("/never.bin", body=DATA, ranges=True)
    url = serve_document(http_server, document([("f.bin", [
        ("https", dead.replace("http://127.0.0.1", "https://localhost")),
        ("bittorrent", dead), ("ftp", ftp)])]))
    r = ml(url)
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert http_server.requests_for("/never.bin") == []
    assert "RETR /mirror file.bin" in vsftpd_server.command_lines()


def test_first_mirror_without_ranges_is_passed_over_at_once(http_server, ml, tmp_path):
    plain = http_server.route("/plain.bin", body=DATA)
    ranged = http_server.route("/ranged.bin", body=DATA, ranges=True)
    url = serve_document(http_server, document([("f.bin", [("http", plain), ("http", ranged)])]))
    r = ml(url, "--connections", "1")
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert len(http_server.requests_for("/plain.bin")) == 1
    assert r.elapsed < 9, "no 10-second retry wait in Metalink mode"


def test_404_mirror_is_replaced_by_the_next(http_server, ml, tmp_path):
    gone = http_server.route("/gone.bin", status=404)
    ranged = http_server.route("/ok.bin", body=DATA, ranges=True)
    url = serve_document(http_server, document([("f.bin", [("http", gone), ("http", ranged)])]))
    r = ml(url)
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA
    assert len(http_server.requests_for("/gone.bin")) == 1


@pytest.mark.parametrize("case", ["no metalink root", "index past the entries", "only https"])
def test_unusable_documents_end_in_error(http_server, ml, tmp_path, case):
    mirror = http_server.route("/m.bin", body=DATA, ranges=True)
    suffix = ""
    if case == "no metalink root":
        text = document([("f.bin", [("http", mirror)])], root="metalink4")
    elif case == "index past the entries":
        text = document([("f.bin", [("http", mirror)])])
        suffix = "#MetalinkFile1"
    else:
        text = document([("f.bin", [("https", mirror.replace("http:", "https:"))])])
    url = serve_document(http_server, text)
    r = ml(url + suffix)
    assert r.status == "Error", r
    assert r.returncode != 0
    assert "Return by function failed.Error eState:10" in r.log
    assert http_server.requests_for("/m.bin") == []
    assert r.new_temp == set(), r.new_temp


@pytest.mark.parametrize("kind", ["external entity", "external DTD"])
def test_document_with_a_dtd_is_refused_and_nothing_is_fetched(http_server, ml, tmp_path, kind):
    mirror = http_server.route("/m.bin", body=DATA, ranges=True)
    bait = http_server.route("/bait.xml", body="http://127.0.0.1:1/x", content_type="text/plain")
    if kind == "external entity":
        prolog = '<!DOCTYPE metalink [ <!ENTITY m SYSTEM "%s"> ]>\n' % bait
    else:
        prolog = '<!DOCTYPE metalink SYSTEM "%s">\n' % bait
    url = serve_document(http_server, document([("f.bin", [("http", mirror)])], prolog=prolog))
    r = ml(url)
    assert r.status == "Error", r
    assert http_server.requests_for("/bait.xml") == []
    assert http_server.requests_for("/m.bin") == []
    assert r.new_temp == set(), r.new_temp


def test_document_cut_by_the_time_limit_leaves_no_temporary_file(http_server, wine_session, win32_dir,
                                                                 tmp_path):
    mirror = http_server.route("/m.bin", body=DATA, ranges=True)
    text = document([("f.bin", [("http", mirror)])] * 40)
    url = http_server.route("/slow.metalink", body=text, content_type=METALINK_TYPE, rate=2000)
    before = temp_documents(wine_session)
    r = download(wine_session, win32_dir, url, tmp_path / "out.bin", "--time-limit", "1500",
                 tmp_path=tmp_path)
    assert r.status == "UserCancel", r
    assert "FileCreated, Path:" in r.log
    assert temp_documents(wine_session) - before == set()
    assert http_server.requests_for("/m.bin") == []
