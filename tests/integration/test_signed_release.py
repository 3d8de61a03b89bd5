"""Signed releases end to end: qbupdate.exe of the build with two test
release keys (build/win32-release-keys, made by `scripts/build --release-keys` with keys
from openssl in build/test-release-keys) under Wine against a real server on
the update host. Every refusal ends the run before the package is unpacked,
with its own log line, exit code 0 and no "lctime"."""
import base64
import hashlib
import os
import signal
import subprocess
import sys
import time

import pytest

from test_update_run import NEW, OLD, make_zip, run, server, update_host  # noqa: F401
from update_rig import UPDATE_PORT

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import release_files  # noqa: E402
import release_signing  # noqa: E402

LINE = "[update] Run Update..."
PACKAGE_PATH = "/pkg/update.zip"


@pytest.fixture(scope="session")
def release_keys(build_dir):
    keys = os.path.join(build_dir, "test-release-keys")
    for name in ("first.pem", "second.pem"):
        assert os.path.exists(os.path.join(keys, name)), \
            "%s is missing: run scripts/build --release-keys" % name
    return keys


@pytest.fixture(scope="session")
def unknown_key(tmp_path_factory):
    """A key made now, which no build knows."""
    path = str(tmp_path_factory.mktemp("keys") / "unknown.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path],
                   check=True)
    return path


@pytest.fixture
def signed_app(make_app, build_dir, release_keys):
    updater_dir = os.path.join(build_dir, "win32-release-keys")
    assert os.path.exists(os.path.join(updater_dir, "qbupdate.exe")), \
        "the signed build is missing: run scripts/build --release-keys"
    return make_app(version=OLD, updater_dir=updater_dir)


@pytest.fixture
def unsigned_app(make_app):
    return make_app(version=OLD)


LIST_PATH = "/pkg/files.txt"


def signed_manifest(server, package, key, url, channel="home", ver=NEW, expires=None, signed=None,
                    served=None, issued=None):
    """A manifest for `package` signed with `key`, its file list served
    beside it. `signed` overrides values before signing, `served` after it
    (what an attacker changes)."""
    file_list = release_files.list_of_zip(package)
    values = {"ver": ver, "url": url, "size": str(len(package)),
              "sha256": hashlib.sha256(package).hexdigest(),
              "md5": hashlib.md5(package).hexdigest(),
              "files": hashlib.sha256(file_list).hexdigest(),
              "files_url": server.route(LIST_PATH, body=file_list),
              "issued": str(int(time.time()) if issued is None else issued),
              "expires": "" if expires is None else str(expires)}
    values.update(signed or {})
    values["sig"] = release_signing.sign(release_signing.signed_message(
        dict(values, channel=channel)), key)
    values.update(served or {})
    lines = ["[main]"] + ["%s=%s" % (k, values[k]) for k in
                          ("ver", "md5", "url") + release_signing.MANIFEST_KEYS + ("sig",)
                          if values.get(k)]
    return ("\r\n".join(lines) + "\r\n").encode()


def release_manifest(server, key, url, **values):
    return signed_manifest(server, PACKAGE, key, url, **values)


def flip(hex_text):
    """Hexadecimal text with its first digit changed."""
    return ("1" if hex_text[0] == "0" else "0") + hex_text[1:]


def package_requests(server):
    return [r for r in server.requests if r.path == PACKAGE_PATH]


def assert_refused(app, server, line, package_fetched):
    assert app.driver_lines()[-1] == LINE + line
    assert not os.path.exists(os.path.join(app.path, "a.txt"))
    assert not app.config().has_section("update")
    assert bool(package_requests(server)) == package_fetched
    assert app.temp_files() == []


PACKAGE = make_zip({"a.txt": b"signed content\n", "lib/x.dll": os.urandom(20000)})


def test_a_signed_release_installs(signed_app, server, release_keys):
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    server.route("/update.php", body=release_manifest(
        server, os.path.join(release_keys, "first.pem"),
                                                     url, expires=int(time.time()) + 3600))
    assert run(signed_app) == 1
    lines = signed_app.driver_lines()
    assert LINE + "Check Manifest Signature OK" in lines
    assert LINE + "Check ZIP SIZE AND SHA256 OK" in lines
    assert lines[-1] == LINE + "UNZIP PACKAGE OK AND POST A MESSAGE"
    assert open(os.path.join(signed_app.path, "a.txt"), "rb").read() == b"signed content\n"
    assert "lctime" in signed_app.config()["update"]
    # The download was named from the signed digest, not from the md5.
    (created,) = [l for l in signed_app.log_lines()
                  if l.startswith("FileCreated, Path:") and "\\.update\\download\\" in l]
    assert created.endswith("\\" + hashlib.sha256(PACKAGE).hexdigest()[:16]), created


def test_the_second_built_in_key_verifies(signed_app, server, release_keys):
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    server.route("/update.php", body=release_manifest(
        server, os.path.join(release_keys, "second.pem"),
                                                     url))
    assert run(signed_app) == 1
    assert os.path.exists(os.path.join(signed_app.path, "a.txt"))


# Rows refused before the package is fetched: (name, manifest maker, line).
MANIFEST_ROWS = [
    ("no sig", lambda server, key, url, _: ("[main]\r\nver=%s\r\nmd5=%s\r\nurl=%s\r\n" % (
        NEW, hashlib.md5(PACKAGE).hexdigest(), url)).encode(), "MANIFEST NOT SIGNED"),
    ("sig stripped, rest kept", lambda server, key, url, _: release_manifest(
        server, key, url, served={"sig": ""}), "MANIFEST NOT SIGNED"),
    ("flipped ver", lambda server, key, url, _: release_manifest(
        server, key, url, served={"ver": "1.3.0.0"}), "SIGNATURE NOT VERIFIED"),
    ("flipped url", lambda server, key, url, _: release_manifest(
        server, key, url, served={"url": url + "?x"}), "SIGNATURE NOT VERIFIED"),
    ("flipped size", lambda server, key, url, _: release_manifest(
        server, key, url, served={"size": str(len(PACKAGE) + 1)}), "SIGNATURE NOT VERIFIED"),
    ("flipped sha256", lambda server, key, url, _: release_manifest(
        server, key, url, served={"sha256": flip(hashlib.sha256(PACKAGE).hexdigest())}),
     "SIGNATURE NOT VERIFIED"),
    ("flipped md5", lambda server, key, url, _: release_manifest(
        server, key, url, served={"md5": flip(hashlib.md5(PACKAGE).hexdigest())}),
     "SIGNATURE NOT VERIFIED"),
    ("expires added", lambda server, key, url, _: release_manifest(
        server, key, url, served={"expires": str(int(time.time()) + 10 ** 6)}),
     "SIGNATURE NOT VERIFIED"),
    ("flipped sig", lambda server, key, url, _: flip_sig(release_manifest(server, key, url)),
     "SIGNATURE NOT VERIFIED"),
    ("unknown key", lambda server, key, url, other: release_manifest(server, other, url),
     "SIGNATURE NOT VERIFIED"),
    ("another channel", lambda server, key, url, _: release_manifest(
        server, key, url, channel="beta"),
     "SIGNATURE NOT VERIFIED"),
    ("expired", lambda server, key, url, _: release_manifest(
        server, key, url, expires=int(time.time()) - 60), "MANIFEST EXPIRED"),
    ("no size", lambda server, key, url, _: release_manifest(server, key, url, served={"size": ""}),
     "MANIFEST HAS NO SIZE"),
    ("no sha256", lambda server, key, url, _: release_manifest(
        server, key, url, served={"sha256": ""}),
     "MANIFEST HAS NO SHA256"),
    ("equal version", lambda server, key, url, _: release_manifest(
        server, key, url, ver=OLD), "NO NEWER RELEASE"),
    ("older version", lambda server, key, url, _: release_manifest(
        server, key, url, ver="0.9.0.0"), "SIGNED RELEASE OLDER THAN THE INSTALLED ONE"),
    ("high-S twin", lambda server, key, url, _: high_s(release_manifest(server, key, url)),
     "MANIFEST SIG INVALID"),
    ("sig in quotes", lambda server, key, url, _: edit_sig(
        release_manifest(server, key, url), lambda sig: '"%s"' % sig), "MANIFEST SIG INVALID"),
    ("sig with a blank", lambda server, key, url, _: edit_sig(
        release_manifest(server, key, url), lambda sig: " " + sig), "MANIFEST SIG INVALID"),
    ("list changed", lambda server, key, url, _: release_manifest(
        server, key, url, served={"files": flip(hashlib.sha256(b"x").hexdigest())}),
     "SIGNATURE NOT VERIFIED"),
    ("issued changed", lambda server, key, url, _: release_manifest(
        server, key, url, served={"issued": str(int(time.time()) + 5)}),
     "SIGNATURE NOT VERIFIED"),
    ("a v1 signature on a delta", lambda server, key, url, _: v1_manifest(
        key, url, extra={"base": OLD}), "MANIFEST V1 WITH A DELTA"),
]


def edit_sig(manifest, change):
    """The manifest with its sig line's value changed by `change`."""
    head, sig = manifest.decode().rsplit("sig=", 1)
    return (head + "sig=" + change(sig.strip()) + "\r\n").encode()


def high_s(manifest):
    """The twin of the signature: (r, n - s) verifies as well."""
    def twin(sig):
        der = base64.b64decode(sig)
        r, pos = release_signing._read_der_integer(der, 2)
        s, _ = release_signing._read_der_integer(der, pos)
        body = (release_signing._der_integer(r) +
                release_signing._der_integer(release_signing.P256_ORDER - s))
        return base64.b64encode(b"\x30" + bytes([len(body)]) + body).decode()
    return edit_sig(manifest, twin)


def v1_manifest(key, url, package=PACKAGE, extra=None):
    """A manifest signed in the first form, as releases were before the file
    list; `extra` adds values that form does not sign."""
    values = [("ver", NEW), ("md5", hashlib.md5(package).hexdigest()), ("url", url),
              ("size", str(len(package))), ("sha256", hashlib.sha256(package).hexdigest())]
    message = "qbupdate-manifest-v1\nchannel=home\n" + "".join(
        "%s=%s\n" % (k, v) for k, v in [values[0], values[2], values[3], values[4], values[1]])
    message += "expires=\n"
    values += list((extra or {}).items())
    values.append(("sig", release_signing.sign(message.encode(), key)))
    return ("[main]\r\n" + "".join("%s=%s\r\n" % kv for kv in values)).encode()


def flip_sig(manifest):
    """Changes one bit inside the signature's r value (its DER stays valid)."""
    text = manifest.decode()
    head, sig = text.rsplit("sig=", 1)
    der = bytearray(base64.b64decode(sig.strip()))
    der[10] ^= 0x01
    return (head + "sig=" + base64.b64encode(bytes(der)).decode() + "\r\n").encode()


@pytest.mark.parametrize("name, make, line", MANIFEST_ROWS, ids=[r[0] for r in MANIFEST_ROWS])
def test_manifest_refused_before_the_download(signed_app, server, release_keys, unknown_key, name,
                                              make, line):
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    server.route("/update.php", body=make(server, os.path.join(release_keys, "first.pem"), url,
                                          unknown_key))
    assert run(signed_app) == 0
    assert_refused(signed_app, server, line, package_fetched=False)


# Shorter than PACKAGE: a longer one is stopped by the download bound.
OTHER = make_zip({"a.txt": b"other\n", "lib/x.dll": os.urandom(19000)})
SAME_LENGTH_OTHER = PACKAGE[:-30] + bytes(b ^ 0xFF for b in PACKAGE[-30:])


@pytest.mark.parametrize("name, served, signed, line", [
    ("other bytes of the same length", SAME_LENGTH_OTHER, None, "PACKAGE SHA256 DIFFERS"),
    ("md5 matches, sha256 does not", SAME_LENGTH_OTHER,
     {"md5": hashlib.md5(SAME_LENGTH_OTHER).hexdigest()}, "PACKAGE SHA256 DIFFERS"),
    ("another package", OTHER, None, "PACKAGE SIZE DIFFERS"),
    ("shorter body", PACKAGE[:-100], None, "PACKAGE SIZE DIFFERS"),
], ids=["same length", "md5 matches", "another package", "shorter body"])
def test_package_that_differs_is_deleted(signed_app, server, release_keys, name, served, signed,
                                         line):
    url = server.route(PACKAGE_PATH, body=served, ranges=True)
    server.route("/update.php", body=release_manifest(
        server, os.path.join(release_keys, "first.pem"),
                                                     url, signed=signed))
    assert run(signed_app) == 0
    assert_refused(signed_app, server, line, package_fetched=True)


@pytest.mark.parametrize("name, behaviour", [
    ("longer body", dict(body=PACKAGE + b"\0" * 1000)),
    ("endless body", dict(virtual_size=1 << 40, content_length=None)),
])
def test_download_stops_at_the_signed_size(signed_app, server, release_keys, name, behaviour):
    url = server.route(PACKAGE_PATH, **behaviour)
    server.route("/update.php", body=release_manifest(
        server, os.path.join(release_keys, "first.pem"),
                                                     url))
    assert run(signed_app) == 0
    assert_refused(signed_app, server, "DOWNLOAD ZIP URL FAILED", package_fetched=True)
    # What the server got out is the signed size plus what the sockets on
    # the way buffer, not the endless rest.
    sent = sum(r.body_bytes_sent or 0 for r in package_requests(server))
    assert sent < len(PACKAGE) + (16 << 20), sent


@pytest.mark.parametrize("signed", [False, True], ids=["unsigned manifest", "signed manifest"])
def test_a_build_without_keys_installs_as_before(unsigned_app, server, release_keys, signed):
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    manifest = (release_manifest(server, os.path.join(release_keys, "first.pem"), url) if signed
                else ("[main]\r\nver=%s\r\nmd5=%s\r\nurl=%s\r\n" % (
                    NEW, hashlib.md5(PACKAGE).hexdigest(), url)).encode())
    server.route("/update.php", body=manifest)
    assert run(unsigned_app) == 1
    assert unsigned_app.driver_lines() == [LINE + s for s in (
        "", "Start App:" + unsigned_app.win(unsigned_app.exe), "Check Update Config",
        "Check Update OK", "Check File Version SUCCEEDED", "DOWNLOAD URL TO TEMP FILE SUCCEEDED!",
        "Check Version OK", "DOWNLOAD ZIP URL OK", "CALC ZIP MD5 OK", "Check ZIP MD5 OK",
        "UNZIP PACKAGE OK AND POST A MESSAGE")]


def test_published_with_a_key_and_served_by_the_reference_server(signed_app, update_host,
                                                                 release_keys, tmp_path):
    content = tmp_path / "content"
    content.mkdir()
    (content / "a.txt").write_bytes(b"published\n")
    store = tmp_path / "store"
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), str(content),
                    "--store", str(store), "--channel", "home", "--version", NEW,
                    "--base-url", "http://127.0.0.1:%d" % UPDATE_PORT,
                    "--sign-key", os.path.join(release_keys, "second.pem"), "--expires-in", "7"],
                   check=True, stdout=subprocess.DEVNULL)
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "update_server"),
                               "--store", str(store), "--port", str(UPDATE_PORT)],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().startswith("listening")
        assert run(signed_app) == 1
        assert (tmp_path / "Quorbin" / "a.txt").read_bytes() == b"published\n"
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)


def test_a_release_signed_in_the_first_form_still_installs(signed_app, server, release_keys):
    """Releases published before the file list (qbupdate-manifest-v1) carry
    no delta, so a machine that never took a newer form takes them."""
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    server.route("/update.php", body=v1_manifest(os.path.join(release_keys, "first.pem"), url))
    assert run(signed_app) == 1
    assert open(os.path.join(signed_app.path, "a.txt"), "rb").read() == b"signed content\n"
