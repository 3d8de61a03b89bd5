"""Update-run edges under Wine: the query's install flag without a
configuration value, and a package of zero bytes."""
import hashlib
import os
import urllib.parse

import pytest

from test_update_run import NEW, OLD, app, manifest, release, run, server, update_host  # noqa: F401


@pytest.mark.parametrize("config", [None, "[main]\r\nlanguage=en\r\n", "[main]\r\ninst_app=\r\n"],
                         ids=["no file", "no key", "empty value"])
def test_install_flag_is_0_without_a_configured_value(app, release, config):  # noqa: F811
    if config is not None:
        app.write_config(config)
    release.server.route("/update.php", body=manifest(OLD, "0" * 32, "http://127.0.0.1:1/x.zip"))
    assert run(app) == 0
    (query,) = release.queries()
    values = dict(urllib.parse.parse_qsl(query.query, keep_blank_values=True))
    assert values["instapp"] == "0"


def test_zero_byte_package_is_never_digested_and_is_deleted(app, release):  # noqa: F811
    # The manifest names the digest of nothing: an empty package must still fail.
    url = release.server.route("/pkg/empty.zip", body=b"")
    release.server.route("/update.php", body=manifest(NEW, hashlib.md5(b"").hexdigest(), url))
    assert run(app) == 0
    assert app.driver_lines()[-1] == \
        "[update] Run Update...CALC ZIP MD5 FAILED: the package is empty or cannot be read"
    assert [r.path for r in release.server.requests] == ["/update.php", "/pkg/empty.zip"]
    assert app.temp_files() == []
    assert not app.config().has_section("update")
    assert sorted(os.listdir(app.path)) == ["User Data", "quorbin.exe"]
