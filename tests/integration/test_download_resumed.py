"""A target file whose resume record shows nothing missing, under Wine."""
import struct

from test_download_common import MARKER, download

SIZE = 300000


def whole_record(size):
    """One block 0..size-1 with every byte received."""
    block = struct.pack("<IIqqq", 1, 1, 0, size - 1, size)
    return struct.pack("<I", 1) + block + struct.pack("<I", 4 + len(block)) + MARKER


def test_resumed_file_that_is_already_whole_completes_without_reading(
        http_server, wine_session, win32_dir, tmp_path):
    on_disk = bytes(range(256)) * (SIZE // 256) + bytes(SIZE % 256)
    target = tmp_path / "out.bin"
    target.write_bytes(on_disk + whole_record(SIZE))
    # The server's bytes differ from the file's: any read would show.
    url = http_server.route("/f", body=b"y" * SIZE, ranges=True)
    r = download(wine_session, win32_dir, url, target, "--connections", "3", tmp_path=tmp_path)
    assert r.status == "Complete", r
    assert r.fields["resumed"] == "yes (%d bytes)" % SIZE, r
    assert "FileCreated" in r.log and "ReceivedData" not in r.log, r
    assert target.read_bytes() == on_disk  # record gone, nothing rewritten
    assert [q.header("Range") for q in http_server.requests] == [None]
