"""Segmented downloads and resume against nginx (ranges), under Wine."""
import hashlib

from test_download_common import download, parse_resume_record, MARKER

SIZE = 24 * 1024 * 1024


def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def test_segmented_one_connection(nginx_server, wine_session, win32_dir, tmp_path):
    url, digest = nginx_server.add_large_file("one.bin", SIZE, seed=1)
    r = download(wine_session, win32_dir, url, tmp_path / "one.bin", tmp_path=tmp_path)
    assert r.returncode == 0, r
    assert r.fields["segmented"] == "yes"
    assert md5(tmp_path / "one.bin") == digest
    assert ", RandomAccess:1" in r.log
    log = nginx_server.access_log()
    assert len(log) == 1 and not log[0]["range"]
    assert log[0]["user_agent"] == "download_agent"


def test_segmented_five_connections_split_the_file(nginx_server, wine_session, win32_dir, tmp_path):
    url, digest = nginx_server.add_large_file("five.bin", SIZE, seed=2)
    r = download(wine_session, win32_dir, url, tmp_path / "five.bin", "--connections", "5",
                 tmp_path=tmp_path)
    assert r.returncode == 0, r
    assert md5(tmp_path / "five.bin") == digest
    log = nginx_server.access_log()
    ranges = sorted(int(e["range"][len("bytes="):-1]) for e in log
                    if (e["range"] or "").startswith("bytes="))
    # Each new connection splits the largest rest (the first of equal ones):
    # 0..S-1 -> S/2, then S/4, then 3S/4, then S/8; connections that finish
    # early split what is left again.
    assert {SIZE // 8, SIZE // 4, SIZE // 2, SIZE // 4 * 3} <= set(ranges), log
    assert all(0 < start < SIZE for start in ranges), (ranges, r.stderr)
    assert sum(1 for e in log if not e["range"]) == 1
    assert ", RandomAccess:1" in r.log


def test_cut_job_leaves_a_record_and_the_next_job_resumes(make_nginx, wine_session, win32_dir,
                                                          tmp_path):
    slow = make_nginx(tls=False, limit_rate="1m")
    url, digest = slow.add_large_file("res.bin", 8 * 1024 * 1024, seed=3)
    target = tmp_path / "res.bin"
    r = download(wine_session, win32_dir, url, target, "--time-limit", "2000", tmp_path=tmp_path)
    assert r.status == "UserCancel", r
    data = target.read_bytes()
    size = 8 * 1024 * 1024
    blocks, record_length = parse_resume_record(data, size)
    assert len(data) == size + record_length
    assert len(blocks) == 1
    (b,) = blocks
    assert b["start"] == 0 and b["end"] == size - 1
    assert 0 < b["received"] < size and b["received"] == r.received
    with open(slow.path("res.bin"), "rb") as f:
        source = f.read()
    assert data[:b["received"]] == source[:b["received"]]

    fast = make_nginx(tls=False)
    url2, _ = fast.add_large_file("res.bin", size, seed=3)
    r2 = download(wine_session, win32_dir, url2, target, "--time-limit", "0", tmp_path=tmp_path)
    assert r2.returncode == 0, r2
    assert r2.fields["resumed"] == "yes (%d bytes)" % b["received"]
    assert md5(target) == digest
    assert not target.read_bytes().endswith(MARKER)
    ranged = [e["range"] for e in fast.access_log() if (e["range"] or "").startswith("bytes=")]
    assert ranged == ["bytes=%d-" % b["received"]]
