"""Redirects under Wine: the engine follows them itself, at most 20 hops,
never in a loop, never from https to plain text, and the log shows no
query values (signed download URLs carry their tokens there)."""
import pytest

from test_download_common import download
from fixtures_servers import trust_test_ca

BODY = bytes(range(256)) * 1024
REDIRECT_ERROR = "5"  # the engine's error class of a refused redirect


@pytest.fixture
def dl(wine_session, win32_dir, tmp_path):
    def run(url, *options):
        return download(wine_session, win32_dir, url, tmp_path / "out.bin", *options, tmp_path=tmp_path)
    return run


def chain(server, hops, status=302):
    """/hop0 -> /hop1 -> ... -> /real: `hops` redirects before the body."""
    server.route("/real", body=BODY)
    for k in range(hops):
        server.route("/hop%d" % k, status=status,
                     location="/real" if k == hops - 1 else "/hop%d" % (k + 1))
    return server.url("/hop0")


@pytest.mark.parametrize("hops, complete", [(1, True), (20, True), (21, False)])
def test_at_most_twenty_redirects_are_followed(http_server, dl, tmp_path, hops, complete):
    r = dl(chain(http_server, hops))
    paths = [q.path for q in http_server.requests]
    if complete:
        assert r.status == "Complete", r
        assert (tmp_path / "out.bin").read_bytes() == BODY
        assert paths == ["/hop%d" % k for k in range(hops)] + ["/real"]
    else:
        assert r.returncode == 1 and r.fields["error class"] == REDIRECT_ERROR, r
        # The 21st Location is read, not followed.
        assert paths == ["/hop%d" % k for k in range(21)]
        assert "Redirect to http://127.0.0.1:%d/real refused: more than 20 redirects." % http_server.port in r.log


@pytest.mark.parametrize("status", [301, 303, 307, 308])
def test_every_redirect_status_is_followed(http_server, dl, tmp_path, status):
    r = dl(chain(http_server, 2, status))
    assert r.status == "Complete", r
    assert (tmp_path / "out.bin").read_bytes() == BODY


@pytest.mark.parametrize("loop", [["/self"], ["/a", "/b"]], ids=["to itself", "through another"])
def test_a_redirect_loop_fails_at_once(http_server, dl, loop):
    for k, path in enumerate(loop):
        http_server.route(path, status=302, location=loop[(k + 1) % len(loop)])
    r = dl(http_server.url(loop[0]), "--time-limit", "0")
    assert r.returncode == 1 and r.fields["error class"] == REDIRECT_ERROR, r
    assert [q.path for q in http_server.requests] == loop
    assert "refused: a loop." in r.log


@pytest.mark.parametrize("location", ["/dir/real", "real", "?v=2"])
def test_relative_locations_are_read_against_the_request(http_server, dl, tmp_path, location):
    http_server.route("/dir/real", body=BODY)
    http_server.route("/dir/r?v=2", body=BODY)
    r = dl(http_server.route("/dir/r", status=302, location=location))
    assert r.status == "Complete", r
    assert (tmp_path / "out.bin").read_bytes() == BODY


def test_https_redirected_to_http_is_refused(https_server, http_server, wine_session, dl, tmp_path):
    trust_test_ca(wine_session)
    plain = http_server.route("/pkg.bin", body=BODY)
    r = dl(https_server.route("/r", status=302, location=plain))
    assert r.returncode == 1 and r.fields["error class"] == REDIRECT_ERROR, r
    assert http_server.requests == []
    assert "refused: from https to another scheme." in r.log
    # Within https a redirect is followed.
    secure = https_server.route("/pkg.bin", body=BODY)
    r = dl(https_server.route("/s", status=302, location=secure))
    assert r.status == "Complete", r


def test_the_log_shows_no_query_values(http_server, dl, tmp_path):
    token = "X-Amz-Signature=c0ffee5ecret&X-Amz-Credential=AKIDEXAMPLE"
    target = http_server.route("/real", body=BODY)
    r = dl(http_server.route("/pkg.zip?" + token, status=302, location=target + "?sig=0ddba11"))
    assert r.status == "Complete", r
    assert [q.request_line for q in http_server.requests] == [
        "GET /pkg.zip?%s HTTP/1.1" % token, "GET /real?sig=0ddba11 HTTP/1.1"]
    for secret in ("c0ffee5ecret", "AKIDEXAMPLE", "0ddba11"):
        assert secret not in r.log
    assert "/pkg.zip?X-Amz-Signature=***&X-Amz-Credential=***" in r.log
