"""A segmented download killed at any moment, and resume records across
read sizes, under Wine against real servers."""
import hashlib
import random
import struct
import subprocess
import time

from test_download_common import MARKER, download, parse_resume_record, qbtool_exe

MIB = 1024 * 1024


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def record_bytes(blocks):
    """The resume record of the layout the engine has always written:
    n | n blocks (claimed, active, start, end, received) | 4 + 32n | marker."""
    body = b"".join(struct.pack("<IIqqq", *b) for b in blocks)
    return struct.pack("<I", len(blocks)) + body + struct.pack("<I", 4 + len(body)) + MARKER


def check_record_against_source(data, size, source):
    """Every byte the record counts as received is the source's byte."""
    blocks, record_length = parse_resume_record(data, size)
    assert len(data) == size + record_length
    for b in blocks:
        done = b["start"] + b["received"]
        assert data[b["start"]:done] == source[b["start"]:done], b
    return blocks


def test_job_killed_at_any_moment_resumes_to_an_identical_file(make_nginx, wine_session,
                                                               win32_dir, tmp_path):
    # Five capped connections: a run takes a few seconds, so the kills land
    # before the file exists, while blocks are split and mid-transfer.
    size = 24 * MIB
    server = make_nginx(tls=False, limit_rate="2m")
    url, digest = server.add_large_file("res.bin", size, seed=11)
    with open(server.path("res.bin"), "rb") as f:
        source = f.read()
    target = tmp_path / "res.bin"
    argv = [qbtool_exe(win32_dir), "download", url, wine_session.windows_path(str(target)),
            "--connections", "5", "--time-limit", "0"]
    delays = random.Random(5).sample([0.2 * k for k in range(1, 16)], 7)
    records = 0
    for delay in delays:
        proc = wine_session.popen(*argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        if proc.poll() is not None:
            break  # finished before its kill: the final check covers it
        proc.kill()
        proc.wait(timeout=30)
        if not target.exists():
            continue
        data = target.read_bytes()
        # Killed between sizing the file and the first piece: no record yet,
        # and the next run starts afresh.
        if len(data) == size and not data.endswith(MARKER):
            continue
        check_record_against_source(data, size, source)
        records += 1
    assert records >= 3, "too few kills met a record: %d" % records
    r = download(wine_session, win32_dir, url, target, "--connections", "5", "--time-limit", "0",
                 tmp_path=tmp_path)
    assert r.status == "Complete", r
    assert md5(target) == digest
    assert target.stat().st_size == size


def test_record_cut_at_small_pieces_has_the_layouts_bytes_and_resumes(
        http_server, wine_session, win32_dir, tmp_path):
    # A connection cut after 5 pieces of 32 KiB: the engine's read size
    # does not show in the record, whose bytes are those an engine reading
    # 32 KiB at a time leaves for the same cut.
    size = 3 * MIB + 12345
    body = bytes(random.Random(2).getrandbits(8) for _ in range(size))
    cut = 5 * 32768
    url = http_server.route("/r", body=body, ranges=True, cut_after=cut)
    target = tmp_path / "out.bin"
    r = download(wine_session, win32_dir, url, target, "--connections", "1",
                 "--time-limit", "1500", tmp_path=tmp_path)
    assert r.status == "UserCancel", r
    data = target.read_bytes()
    assert data[size:] == record_bytes([(0, 0, cut, size - 1, 0)]), data[size:size + 36].hex()
    assert data[:cut] == body[:cut]

    # The other way: a record in that layout, of blocks that three
    # connections reading 32 KiB pieces left (one of them full, one split
    # mid-piece), resumes to the identical file and asks only for what
    # is missing.
    blocks = [(1, 1, 0, MIB - 1, 7 * 32768),
              (1, 0, MIB, 2 * MIB - 1, MIB),
              (1, 1, 2 * MIB, size - 1, 20 * 32768 + 1000)]
    on_disk = bytearray(b"\xee" * size)
    for _, _, start, _, received in blocks:
        on_disk[start:start + received] = body[start:start + received]
    target.write_bytes(bytes(on_disk) + record_bytes(blocks))
    http_server.route("/r", body=body, ranges=True)
    http_server.clear_requests()
    r = download(wine_session, win32_dir, url, target, "--connections", "3", "--time-limit", "0",
                 tmp_path=tmp_path)
    assert r.status == "Complete", r
    assert r.fields["resumed"] == "yes (%d bytes)" % (7 * 32768 + MIB + 20 * 32768 + 1000), r
    assert target.read_bytes() == body
    starts = sorted(int(q.header("Range")[len("bytes="):].split("-")[0])
                    for q in http_server.requests if q.header("Range"))
    # Each partial block goes on where its bytes end; the full one is never
    # asked for again (an idle connection may split a missing range).
    assert {7 * 32768, 2 * MIB + 20 * 32768 + 1000} <= set(starts), starts
    assert all(7 * 32768 <= s < MIB or s >= 2 * MIB + 20 * 32768 + 1000 for s in starts), starts
