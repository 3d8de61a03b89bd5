"""The publisher's side of signed releases and the checks of qbtool,
natively and under Wine (BCrypt): qbtool sha256 against openssl, qbtool
verify-release on releases signed with keys that openssl makes now, and
tools/publish --sign-key."""
import base64
import hashlib
import os
import subprocess
import sys
import time

import pytest

from tests.harness import builds

from test_package_extract import qbtool  # noqa: F401  (fixture)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PUBLISH = os.path.join(ROOT, "tools", "publish")
import release_signing  # noqa: E402


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """Two P-256 key pairs and one P-384 key, made with openssl."""
    d = tmp_path_factory.mktemp("keys")
    out = {}
    for name, curve in (("a", "prime256v1"), ("b", "prime256v1"), ("p384", "secp384r1")):
        private = str(d / (name + ".pem"))
        openssl("ecparam", "-name", curve, "-genkey", "-noout", "-out", private)
        public = str(d / (name + ".pub.pem"))
        openssl("ec", "-in", private, "-pubout", "-out", public)
        out[name] = (private, public)
    return out


def test_sha256_matches_openssl(qbtool, tmp_path):  # noqa: F811
    # Around the padding boundaries, plus a few blocks of random data.
    for n in (0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 1000, (1 << 20) + 7):
        p = tmp_path / ("f%d" % n)
        p.write_bytes(os.urandom(n))
        r = qbtool.run("sha256", qbtool.path(str(p)))
        assert r.returncode == 0, r.stderr
        expected = openssl("dgst", "-sha256", "-r", str(p)).split()[0]
        assert r.stdout.strip() == expected, n


def test_sha256_of_a_missing_file(qbtool, tmp_path):  # noqa: F811
    r = qbtool.run("sha256", qbtool.path(str(tmp_path / "missing")))
    assert r.returncode == 1 and b"cannot open" in r.stderr


def message(channel, v):
    """The signed bytes, written out here as the manifest format gives them
    (a full package: no base, no full_ values)."""
    return ("qbupdate-manifest-v2\nchannel=%s\nver=%s\nurl=%s\nsize=%s\nsha256=%s\nmd5=%s\n"
            "files=%s\nfiles_url=%s\nbase=\nfull_url=\nfull_size=\nfull_sha256=\nfull_md5=\n"
            "issued=%s\nexpires=%s\n" % (
                channel, v["ver"], v["url"], v["size"], v["sha256"].lower(), v["md5"].lower(),
                v["files"], v["files_url"], v["issued"], v["expires"])).encode()


NOW = int(time.time())


class Release:
    """A package and a manifest for it, signed by openssl's command line."""

    def __init__(self, tmp_path, key, package=b"PK" + os.urandom(5000), channel="home",
                 expires="", sha256_case=str.lower, **override):
        self.package = tmp_path / "package.zip"
        self.package.write_bytes(package)
        v = {"ver": "1.2.0.0", "url": "http://127.0.0.1/home/1.2.0.0/quorbin-1.2.0.0.zip",
             "size": str(len(package)), "sha256": sha256_case(hashlib.sha256(package).hexdigest()),
             "md5": hashlib.md5(package).hexdigest().upper(), "expires": expires,
             "files": hashlib.sha256(b"qbupdate-files-v1\n").hexdigest(),
             "files_url": "http://127.0.0.1/home/1.2.0.0/files.txt", "issued": str(NOW)}
        v.update(override.pop("signed", {}))
        der = openssl("dgst", "-sha256", "-sign", key, data=message(channel, v))
        v["sig"] = base64.b64encode(release_signing.low_s(der)).decode()
        v.update(override.pop("served", {}))
        assert not override
        self.manifest = tmp_path / "manifest.ini"
        self.manifest.write_bytes(("[main]\r\n" + "".join(
            "%s=%s\r\n" % (k, v[k]) for k in ("ver", "md5", "url", "size", "sha256", "files",
                                              "files_url", "issued", "expires", "sig")
            if v[k])).encode())


def verify(qbtool, release, *keys, channel="home"):  # noqa: F811
    args = ["verify-release", qbtool.path(str(release.manifest)), qbtool.path(str(release.package))]
    for k in keys:
        args += ["--key", qbtool.path(k)]
    return qbtool.run(*args, "--channel", channel)


def test_a_signed_release_verifies(qbtool, tmp_path, keys):  # noqa: F811
    for case in (str.lower, str.upper):
        r = verify(qbtool, Release(tmp_path, keys["a"][0], sha256_case=case), keys["a"][1])
        assert r.returncode == 0, r.stderr
        assert r.stdout.startswith(b"ok: release 1.2.0.0 of channel home, 5002 bytes")


def test_either_of_two_keys_verifies(qbtool, tmp_path, keys):  # noqa: F811
    r = verify(qbtool, Release(tmp_path, keys["b"][0]), keys["a"][1], keys["b"][1])
    assert r.returncode == 0, r.stderr


def _flip_bit_in_sig(release):
    text = release.manifest.read_text()
    head, sig = text.rsplit("sig=", 1)
    der = bytearray(base64.b64decode(sig.strip()))
    der[-1] ^= 0x01  # last byte of s: still minimal DER
    release.manifest.write_text(head + "sig=" + base64.b64encode(bytes(der)).decode() + "\r\n")
    return release


# (name, Release keywords, message qbtool gives)
ROWS = [
    ("no sig", dict(served={"sig": ""}), b"has no sig"),
    ("flipped ver", dict(served={"ver": "1.2.0.1"}), b"no key verifies"),
    ("flipped url", dict(served={"url": "http://127.0.0.1/other.zip"}), b"no key verifies"),
    ("flipped size", dict(served={"size": "5003"}), b"no key verifies"),
    ("flipped sha256", dict(served={"sha256": "0" * 64}), b"no key verifies"),
    ("flipped md5", dict(served={"md5": "0" * 32}), b"no key verifies"),
    ("expires changed", dict(expires=str(NOW + 100), served={"expires": str(NOW + 200)}),
     b"no key verifies"),
    ("another channel", dict(channel="beta"), b"no key verifies"),
    ("expired", dict(expires=str(NOW - 10)), b"past its expires"),
    ("no size", dict(served={"size": ""}), b"has no size"),
    ("size not decimal", dict(signed={"size": "0x138a"}), b"size is not a decimal"),
    ("no sha256", dict(served={"sha256": ""}), b"has no sha256"),
    ("sha256 short", dict(signed={"sha256": "ab" * 31}), b"not 64 hexadecimal"),
    ("sig not base64", dict(served={"sig": "not base64!"}), b"not bare base64 of a DER"),
    ("issued changed", dict(served={"issued": str(NOW + 1)}), b"no key verifies"),
    ("file list changed", dict(served={"files": "0" * 64}), b"no key verifies"),
    ("file list missing", dict(served={"files": ""}), b"files is not 64 hexadecimal"),
    ("other bytes served", dict(signed={"sha256": "ab" * 32}), b"SHA-256 is not the signed"),
    ("md5 matches, sha256 not", dict(signed={"sha256": hashlib.sha256(b"other").hexdigest()}),
     b"SHA-256 is not the signed"),
    ("longer than size", dict(signed={"size": "5001"}), b"length is not the signed size"),
    ("shorter than size", dict(signed={"size": "5003"}), b"length is not the signed size"),
    ("md5 differs", dict(signed={"md5": "0" * 32}), b"MD5 is not the manifest"),
]


@pytest.mark.parametrize("name, kwargs, text", ROWS, ids=[r[0] for r in ROWS])
def test_each_failed_check_is_named(qbtool, tmp_path, keys, name, kwargs, text):  # noqa: F811
    r = verify(qbtool, Release(tmp_path, keys["a"][0], **kwargs), keys["a"][1])
    assert r.returncode == 1
    assert text in r.stderr, r.stderr
    assert r.stdout == b""


def test_flipped_signature_and_unknown_key(qbtool, tmp_path, keys):  # noqa: F811
    release = _flip_bit_in_sig(Release(tmp_path, keys["a"][0]))
    assert b"no key verifies" in verify(qbtool, release, keys["a"][1]).stderr
    r = verify(qbtool, Release(tmp_path, keys["b"][0]), keys["a"][1])
    assert r.returncode == 1 and b"no key verifies" in r.stderr


def test_keys_that_are_not_p256_public_keys(qbtool, tmp_path, keys):  # noqa: F811
    release = Release(tmp_path, keys["a"][0])
    for key in (keys["p384"][1], keys["a"][0], str(release.manifest)):
        r = verify(qbtool, release, key)
        assert r.returncode == 1 and b"not an ECDSA P-256 public key" in r.stderr, key
    assert verify(qbtool, release).returncode == 2  # no --key at all


def publish(tmp_path, *extra, version="1.2.0.0", content=b"content\n"):
    src = tmp_path / "src"
    src.mkdir(exist_ok=True)
    (src / "a.txt").write_bytes(content)
    return subprocess.run([sys.executable, PUBLISH, str(src), "--store", str(tmp_path / "store"),
                           "--channel", "home", "--version", version, "--base-url",
                           "http://127.0.0.1:18470", *extra], capture_output=True, text=True)


def test_publish_signs_what_verify_release_accepts(qbtool, tmp_path, keys):  # noqa: F811
    r = publish(tmp_path, "--sign-key", keys["b"][0], "--expires-in", "2")
    assert r.returncode == 0, r.stderr
    values = dict(l.split("=", 1) for l in r.stdout.splitlines()[1:])
    assert set(values) == {"ver", "md5", "url", "size", "sha256", "files", "files_url", "issued",
                           "expires", "sig"}
    assert abs(int(values["issued"]) - time.time()) < 120
    assert abs(int(values["expires"]) - (time.time() + 2 * 86400)) < 120
    release_dir = tmp_path / "store" / "home" / "1.2.0.0"
    package = release_dir / "quorbin-1.2.0.0.zip"
    assert values["size"] == str(package.stat().st_size)
    assert values["sha256"] == hashlib.sha256(package.read_bytes()).hexdigest()
    assert (tmp_path / "store" / "home" / "latest.ini").read_bytes() == \
        (release_dir / "manifest.ini").read_bytes()
    r = qbtool.run("verify-release", qbtool.path(str(release_dir / "manifest.ini")),
                   qbtool.path(str(package)), "--key", qbtool.path(keys["b"][1]),
                   "--channel", "home")
    assert r.returncode == 0, r.stderr


def test_publish_signs_the_delta_manifests_too(qbtool, tmp_path, keys):  # noqa: F811
    assert publish(tmp_path, "--sign-key", keys["a"][0]).returncode == 0
    r = publish(tmp_path, "--sign-key", keys["a"][0], "--delta", version="1.3.0.0",
                content=b"changed\n")
    assert r.returncode == 0, r.stderr
    delta = tmp_path / "store" / "home" / "1.3.0.0" / "delta" / "1.2.0.0"
    r = qbtool.run("verify-release", qbtool.path(str(delta / "manifest.ini")),
                   qbtool.path(str(delta / "quorbin-1.3.0.0-from-1.2.0.0.zip")),
                   "--key", qbtool.path(keys["a"][1]), "--channel", "home")
    assert r.returncode == 0, r.stderr


def test_publish_without_a_key_writes_todays_manifest(tmp_path):
    r = publish(tmp_path)
    assert r.returncode == 0, r.stderr
    assert [l.split("=")[0] for l in r.stdout.splitlines()] == ["[main]", "ver", "md5", "url"]


@pytest.mark.parametrize("args, code, text", [
    (["--expires-in", "3"], 2, "--expires-in and --no-expiry need --sign-key"),
    (["--no-expiry"], 2, "--expires-in and --no-expiry need --sign-key"),
    (["--sign-key", "KEY_A", "--expires-in", "3", "--no-expiry"], 2, "not allowed with"),
    (["--sign-key", "KEY_P384"], 1, "not an ECDSA P-256 private key"),
    (["--sign-key", "KEY_PUBLIC"], 1, "is a public key: --sign-key takes the private key"),
    (["--sign-key", "KEY_A", "--expires-in", "0"], 1, "positive number of days"),
])
def test_publish_refuses_bad_signing_options(tmp_path, keys, args, code, text):
    args = [{"KEY_P384": keys["p384"][0], "KEY_PUBLIC": keys["a"][1], "KEY_A": keys["a"][0]}.get(a, a)
            for a in args]
    r = publish(tmp_path, *args)
    assert r.returncode == code
    assert text in r.stderr
    assert not (tmp_path / "store" / "home" / "1.2.0.0" / "manifest.ini").exists()


def configure(tmp_path, keys_setting):
    """Configures the native build with QB_RELEASE_KEYS (no tests, nothing built)."""
    return subprocess.run(["cmake", "-S", ROOT, "-B", str(tmp_path / "build"), "-DQB_TESTS=OFF",
                           "-DQB_ZSTD_SOURCE_DIR=" + builds.zstd_source_dir(),
                           "-DQB_RELEASE_KEYS=" + keys_setting], capture_output=True, text=True)


def test_release_keys_are_built_in_as_their_points(tmp_path, keys):
    r = configure(tmp_path, "%s;%s" % (keys["a"][1], keys["b"][1]))
    assert r.returncode == 0, r.stderr
    source = (tmp_path / "build" / "release" / "built_in_release_keys.cpp").read_text()
    for name in ("a", "b"):
        der = openssl("pkey", "-pubin", "-in", keys[name][1], "-outform", "DER")
        point = ", ".join("0x%02x" % b for b in der[-64:])
        assert "{{%s}}" % point in source, name


@pytest.mark.parametrize("which, text", [
    ("p384", "is not an ECDSA P-256 public key"),
    ("private", "is not an ECDSA P-256 public key"),
    ("missing", "no such file"),
])
def test_a_key_that_cannot_be_used_stops_the_configuration(tmp_path, keys, which, text):
    path = {"p384": keys["p384"][1], "private": keys["a"][0],
            "missing": str(tmp_path / "missing.pem")}[which]
    r = configure(tmp_path, "%s;%s" % (keys["a"][1], path))
    assert r.returncode != 0
    assert text in " ".join(r.stderr.split())  # CMake wraps its messages
