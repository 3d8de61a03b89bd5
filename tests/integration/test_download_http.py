"""The download engine against the scriptable HTTP server, under Wine."""
import gzip
import os

import pytest

from test_download_common import download

BODY = bytes(range(256)) * 4096  # 1 MiB


@pytest.fixture
def dl(wine_session, win32_dir, tmp_path):
    def run(url, *options, name="out.bin", timeout=120):
        return download(wine_session, win32_dir, url, tmp_path / name, *options,
                        tmp_path=tmp_path, timeout=timeout)
    return run


def read(tmp_path, name="out.bin"):
    with open(tmp_path / name, "rb") as f:
        return f.read()


def test_plain_get_saves_the_body_and_logs_its_steps(http_server, dl, tmp_path):
    # The request's bytes are checked in test_request_bytes.py.
    url = http_server.route("/pkg.bin?x=1", body=BODY)
    r = dl(url)
    assert r.returncode == 0, r
    assert r.status == "Complete" and r.received == len(BODY)
    assert read(tmp_path) == BODY
    (req,) = http_server.requests
    assert req.request_line == "GET /pkg.bin?x=1 HTTP/1.1"
    assert "ConnectedToServer, Size:%d" % len(BODY) in r.log
    assert ", RandomAccess:0" in r.log
    assert "Complete." in r.log


@pytest.mark.parametrize("behaviour", [
    dict(content_length=None),
    dict(chunked=True),
    dict(version="HTTP/1.0", accept_ranges="bytes"),
    dict(accept_ranges="none", version="HTTP/1.0"),
], ids=["no-length", "chunked", "http10-ranges", "http10-none"])
def test_sequential_bodies_end_complete_and_exact(http_server, dl, tmp_path, behaviour):
    r = dl(http_server.route("/f", body=BODY, **behaviour))
    assert r.returncode == 0, r
    assert read(tmp_path) == BODY
    assert r.fields["segmented"] == "no"


def test_gzip_body_is_saved_decoded_and_whole(http_server, dl, tmp_path):
    r = dl(http_server.route("/z", body=BODY, gzip=True))
    assert r.returncode == 0, r
    (req,) = http_server.requests
    assert req.header("Accept-Encoding") == "gzip, deflate"
    assert read(tmp_path) == BODY


def test_body_cut_short_is_not_complete(http_server, dl, tmp_path):
    r = dl(http_server.route("/cut", body=BODY, cut_after=100000))
    assert r.returncode == 1, r
    assert r.status == "Error"
    assert "Complete." not in r.log


def test_body_longer_than_announced_ends_at_the_announced_size(http_server, dl, tmp_path):
    # WinINet itself stops reading at Content-Length, so this is the whole
    # system's behaviour; the engine's own cap on a read that delivers more
    # than it asked for is tested behind the scripted stand-in.
    r = dl(http_server.route("/more", body=BODY, content_length=1000))
    assert r.returncode == 0, r
    assert read(tmp_path) == BODY[:1000]


@pytest.mark.parametrize("length", ["-5", "abc", "12abc"])
def test_bad_content_length_never_gives_a_short_complete_file(http_server, dl, tmp_path, length):
    r = dl(http_server.route("/bad", body=BODY, content_length=length))
    assert r.elapsed < 12
    # The answer is refused like one of the wrong size: retried, and the
    # 5000 ms limit ends the job first.
    assert r.status == "UserCancel", r
    assert "ConnectedToServer" not in r.log


def test_older_longer_file_loses_its_tail(http_server, dl, tmp_path):
    (tmp_path / "out.bin").write_bytes(b"x" * (3 * len(BODY)))
    r = dl(http_server.route("/f", body=BODY))
    assert r.returncode == 0, r
    assert read(tmp_path) == BODY


def test_404_sets_error_class_1(http_server, dl):
    r = dl(http_server.route("/gone", status=404, body=b"not here"))
    assert r.returncode == 1
    assert r.fields["error class"] == "1"
    assert r.fields["http status"] == "404"
    assert "Return by function failed.Error eState:3" in r.log


def test_503_retry_is_cut_short_by_the_limit(http_server, dl):
    r = dl(http_server.route("/busy", status=503))
    assert r.status == "UserCancel", r
    assert "Return by wait timeout." in r.log
    assert 4.5 < r.elapsed < 12
    assert len(http_server.requests) == 1


def test_slow_body_is_cut_by_the_time_limit(http_server, dl, tmp_path):
    r = dl(http_server.route("/slow", body=BODY, rate=64 * 1024))
    assert r.status == "UserCancel", r
    assert "Return by wait timeout." in r.log
    assert 0 < r.received < len(BODY)
    assert r.elapsed < 12


def test_time_limit_zero_lets_a_slow_body_finish(http_server, dl, tmp_path):
    r = dl(http_server.route("/slow", body=BODY[:400000], rate=64 * 1024), "--time-limit", "0")
    assert r.returncode == 0, r
    assert read(tmp_path) == BODY[:400000]


def test_redirect_is_followed(http_server, dl, tmp_path):
    target = http_server.route("/real", body=BODY)
    r = dl(http_server.route("/r", status=302, location=target))
    assert r.returncode == 0, r
    assert read(tmp_path) == BODY
    assert [q.path for q in http_server.requests] == ["/r", "/real"]


def test_disposition_name_is_decoded(http_server, dl):
    r = dl(http_server.route("/d", body=b"abc",
                             content_disposition='attachment; filename="a%20b.zip"; size=3'))
    assert r.returncode == 0, r
    assert r.fields["server file name"] == "a b.zip"


def test_last_modified_stamps_the_file(http_server, dl, tmp_path):
    stamp = 1500000000
    r = dl(http_server.route("/m", body=b"dated", last_modified=stamp))
    assert r.returncode == 0, r
    assert int(os.stat(tmp_path / "out.bin").st_mtime) == stamp


def test_too_little_free_space_sets_error_class_2(http_server, dl, tmp_path):
    r = dl(http_server.route("/huge", body=b"abc", content_length=10 ** 17))
    assert r.returncode == 1
    assert r.fields["error class"] == "2"
    assert not (tmp_path / "out.bin").exists()


def test_url_password_is_not_logged(http_server, dl):
    url = http_server.route("/p", body=b"secret stuff").replace("http://", "http://user:hunter2@")
    r = dl(url)
    assert r.returncode == 0, r
    assert "hunter2" not in r.log
    assert "ConnectingToServer, Url:http://user:***@127.0.0.1" in r.log


def test_other_scheme_fails_without_network(http_server, dl):
    r = dl("gopher://127.0.0.1/x")
    assert r.returncode == 1
    assert r.log == ""
    assert http_server.requests == []


def test_server_that_offers_ranges_but_ignores_them(http_server, dl, tmp_path):
    big = BODY * 3
    # Accept-Ranges: bytes, yet every range request gets the whole body with
    # 200: those answers are dropped and the first answer carries the file.
    r = dl(http_server.route("/liar", body=big, accept_ranges="bytes"), "--connections", "5")
    assert r.returncode == 0, r
    assert r.fields["segmented"] == "yes"
    assert read(tmp_path) == big
    assert len(http_server.requests) > 1
    assert any(q.header("Range") for q in http_server.requests)


def test_segmented_body_cut_short_leaves_a_record_not_a_complete_file(http_server, dl, tmp_path):
    from test_download_common import parse_resume_record
    r = dl(http_server.route("/cutr", body=BODY, ranges=True, cut_after=300000))
    assert r.status == "UserCancel", r
    data = read(tmp_path)
    blocks, length = parse_resume_record(data, len(BODY))
    assert len(data) == len(BODY) + length
    assert blocks[0]["start"] + blocks[0]["received"] == 300000 or blocks[0]["start"] == 300000
    assert data[:300000] == BODY[:300000]


@pytest.mark.parametrize("bounded", [False, True], ids=["open-ended", "bounded"])
def test_beyond_4_gib_ranges_and_the_limit_hold(http_server, dl, tmp_path, bounded):
    from fixtures_servers import virtual_content
    from test_download_common import read_resume_record
    size = 6 * 1024 ** 3  # the third split starts at 4.5 GiB
    r = dl(http_server.route("/huge", virtual_size=size, ranges=True), "--connections", "5",
           *(["--bounded-ranges"] if bounded else []))
    # Far too large for 5000 ms: the job is cut on time and leaves a record
    # whose blocks reach beyond 4 GiB, with full 64-bit Range offsets.
    assert r.status == "UserCancel", r
    assert r.elapsed < 15
    ranges = [q.header("Range")[len("bytes="):].split("-") for q in http_server.requests
              if q.header("Range")]
    ranges.sort(key=lambda r: int(r[0]))
    starts = [int(first) for first, _ in ranges]
    assert [s for s in starts if s > 4 * 1024 ** 3], starts
    if bounded:
        # Each block asks for itself up to its last byte, before the next one's start.
        ends = [int(last) for _, last in ranges]
        assert ends == [s - 1 for s in starts[1:]] + [size - 1], ranges
    else:
        assert all(last == "" for _, last in ranges), ranges
    blocks = read_resume_record(tmp_path / "out.bin", size)
    assert any(b["end"] >= 4 * 1024 ** 3 for b in blocks)
    with open(tmp_path / "out.bin", "rb") as f:
        for b in blocks:
            done = b["start"] + b["received"]
            if done - b["start"] >= 4096:
                f.seek(done - 4096)
                assert f.read(4096) == virtual_content(done - 4096, 4096)
    os.remove(tmp_path / "out.bin")  # sparse, but 6 GiB long
