"""Segmented downloads whose blocks are split while reads are under way,
against nginx capping each connection, under Wine."""
import hashlib

from test_download_common import download

MIB = 1024 * 1024


def test_blocks_split_under_pending_reads_keep_every_byte_in_place(make_nginx, wine_session,
                                                                   win32_dir, tmp_path):
    # Capped connections make reads take a while, so a block is often split
    # while its connection waits for a large piece; the piece is cut at the
    # new end, and the stream is then past it. A connection that read on
    # into the next block from there put its bytes at the wrong offsets.
    size = 200 * MIB
    server = make_nginx(tls=False, limit_rate="40m", workers=4)
    url, digest = server.add_large_file("res.bin", size, seed=13)
    target = tmp_path / "res.bin"
    for _ in range(3):
        r = download(wine_session, win32_dir, url, target, "--connections", "5",
                     "--time-limit", "0", tmp_path=tmp_path)
        assert r.status == "Complete", r
        with open(target, "rb") as f:
            assert hashlib.md5(f.read()).hexdigest() == digest
        target.unlink()
