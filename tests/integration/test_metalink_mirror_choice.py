"""Which mirror a new connection takes once every mirror has answered: the
fastest to answer, whatever its place in the document (under Wine)."""
from test_metalink_download import DATA, document, ml, read, serve_document  # noqa: F401

SLOW, MEDIUM = 1.5, 0.5  # seconds before the status line


def test_later_connection_goes_to_the_fastest_mirror(http_server, ml, tmp_path):  # noqa: F811
    slow = http_server.route("/slow.bin", body=DATA, ranges=True, delay=SLOW)
    medium = http_server.route("/medium.bin", body=DATA, ranges=True, delay=MEDIUM)
    # The fast mirror's first body breaks off after about 4 s, when the other
    # two have answered: its connection is replaced by a new one.
    fast = http_server.route("/fast.bin", script=[
        dict(body=DATA, ranges=True, rate=100000, cut_after=400000),
        dict(body=DATA, ranges=True)])
    url = serve_document(http_server, document([("f.bin", [("http", slow), ("http", medium),
                                                            ("http", fast)])]))
    r = ml(url, "--connections", "3")
    assert r.status == "Complete", r
    assert read(tmp_path) == DATA

    def whole_requests(path):
        return [q for q in http_server.requests_for(path) if q.header("Range") is None]

    (first_slow,) = whole_requests("/slow.bin")
    (first_medium,) = whole_requests("/medium.bin")
    first_fast, again = whole_requests("/fast.bin")
    # The replacement came after all three answers and went to the fastest.
    assert again.time > first_slow.time + SLOW
    assert again.time > first_medium.time + MEDIUM
    assert first_fast.body_bytes_sent == 400000
