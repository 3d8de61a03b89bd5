"""A slow trickle under Wine: the stall limit counts bytes as they arrive
(a read returns what has come, not a whole piece), so a link slower than a
piece per stall time still goes on, and what it brought is kept."""
import pytest

from test_download_common import download

BODY = bytes(range(256)) * 4096  # 1 MiB


# Bytes a second: at 4096 a piece of 32 KiB would take 8 s; at 200 even the
# smallest piece a read asks for on a slow link (2 KiB) would take 10 s.
@pytest.mark.parametrize("rate", [4096, 200])
def test_a_trickle_is_no_stall_and_what_it_brought_is_kept(http_server, wine_session, win32_dir, tmp_path,
                                                           rate):
    out = tmp_path / "out.bin"
    slow = http_server.route("/slow.bin", body=BODY, ranges=True, rate=rate)

    def dl(*options):
        # As the package download runs: a resumed block is asked for at once.
        return download(wine_session, win32_dir, slow, out, "--bounded-ranges", "--stall-limit", "2000",
                        "--first-retry-delay", "100", *options, tmp_path=tmp_path)

    r = dl("--time-limit", "5000")
    # The run's own limit ends it, not the stall limit: bytes kept coming.
    assert r.status == "UserCancel", r
    assert "Return by wait timeout." in r.log and "Return by stall timeout" not in r.log, r
    assert r.received >= 2 * rate, r
    http_server.route("/slow.bin", body=BODY, ranges=True)
    r2 = dl("--time-limit", "0")
    assert r2.status == "Complete", r2
    assert out.read_bytes() == BODY
    # The next job went on from every byte the first one wrote.
    assert r2.fields["resumed"] == "yes (%d bytes)" % r.received, (r, r2)
