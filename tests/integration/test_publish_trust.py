"""The publisher's side of trust: tools/publish reads every input as the
file it checked (a swap for a link between the check and the read is made
to happen, at each point, by running the tool's own functions in this
process), never packs a private key, writes only low-S signatures, and
checks a qbupdate.exe it ships; qbtool info and scripts/build show what an
updater trusts; a build of the updater without keys is refused."""
import base64
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

from store_rig import make_tree, publish
from test_signed_release import unknown_key  # noqa: F401 (a private key of no build)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import release_signing  # noqa: E402
from tests.harness import builds  # noqa: E402

BASE_URL = "http://127.0.0.1:18470"


def load_publish():
    loader = importlib.machinery.SourceFileLoader("publish_tool",
                                                  os.path.join(ROOT, "tools", "publish"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def store_bytes(store):
    found = b""
    for dirpath, _, files in os.walk(store):
        for name in files:
            with open(os.path.join(dirpath, name), "rb") as f:
                found += f.read()
    return found


def swap_for_link(src, unknown_key):
    """a.txt becomes a link to the key; lib/ a link to the key's folder,
    which holds a b.dll that is the key too."""
    os.remove(os.path.join(src, "a.txt"))
    os.symlink(unknown_key, os.path.join(src, "a.txt"))
    folder = os.path.join(os.path.dirname(unknown_key), "lib")
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(unknown_key, os.path.join(folder, "b.dll"))
    os.rename(os.path.join(src, "lib"), os.path.join(src, "lib-old"))
    os.symlink(folder, os.path.join(src, "lib"))


# The moment the inputs are swapped: after the tree was walked and checked,
# after the files were read for their digests (before they are packed).
SWAP_AFTER = ["collect", "read_digests"]


@pytest.mark.parametrize("after", SWAP_AFTER)
@pytest.mark.parametrize("signed", [False, True], ids=["unsigned", "signed"])
def test_a_file_swapped_for_a_link_after_its_check_is_refused(tmp_path, unknown_key, monkeypatch,
                                                              after, signed):
    tool = load_publish()
    src = make_tree(tmp_path / "src", {"a.txt": b"release text\n", "lib/b.dll": b"\0" * 4000})
    real = getattr(tool, after)

    def then_swap(*args, **kwargs):
        result = real(*args, **kwargs)
        swap_for_link(str(src), unknown_key)
        return result

    monkeypatch.setattr(tool, after, then_swap)
    store = tmp_path / "store"
    with pytest.raises(tool.PublishError, match="changed while it was published"):
        tool.publish(str(src), str(store), "home", "1.0.0.0", BASE_URL,
                     sign_key=unknown_key if signed else None)
    with open(unknown_key, "rb") as f:
        key = f.read()
    assert key not in store_bytes(store)
    assert not os.path.exists(store / "home" / "1.0.0.0" / "manifest.ini")


@pytest.mark.parametrize("where, text", [
    ("the signing key in the release", "is the signing key: it never goes into a package"),
    ("a link to it", "hard links; publish a copy"),
    ("another private key", "holds a private key: it never goes into a package"),
])
def test_a_private_key_is_never_packed(tmp_path, unknown_key, where, text):
    src = make_tree(tmp_path / "src", {"a.txt": b"text\n"})
    key = unknown_key
    if where == "the signing key in the release":
        key = str(src / "release.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout",
                        "-out", key], check=True)
    elif where == "a link to it":
        os.link(unknown_key, src / "release.pem")
    else:
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout",
                        "-out", str(src / "other.key")], check=True)
    r = publish(src, tmp_path / "store", "1.0.0.0", "home", BASE_URL, "--sign-key", key)
    assert r.returncode == 1 and text in r.stderr, r.stderr
    assert not (tmp_path / "store" / "home" / "1.0.0.0" / "manifest.ini").exists()


def test_signatures_are_written_low_s(tmp_path, unknown_key):
    half = release_signing.P256_ORDER // 2
    for i in range(24):
        der = base64.b64decode(release_signing.sign(b"message %d" % i, unknown_key))
        r, pos = release_signing._read_der_integer(der, 2)
        s, _ = release_signing._read_der_integer(der, pos)
        assert 0 < s <= half
        assert base64.b64encode(der) == base64.b64encode(release_signing.low_s(der))


def updater(build_dir, variant):
    return os.path.join(build_dir, variant, "qbupdate.exe")


UPDATER_ROWS = [
    # (name, build of the updater, key, extra, refusal or None)
    ("trusts the signing key", "win32-release-keys", "first", [], None),
    ("does not trust it", "win32-release-key-first", "second", [],
     "does not trust the key this release is signed with"),
    ("another host", "win32-release-keys", "first", ["--update-host", "updates.example.com"],
     "it asks the update host '127.0.0.1:18470', not 'updates.example.com'"),
    ("unsigned build in a signed release", "win32", "first", [],
     "built without release keys and would install unsigned releases"),
    ("signed build in an unsigned release", "win32-release-keys", None, [],
     "has release keys and would refuse the next unsigned release"),
    ("told otherwise", "win32-release-key-first", "second", ["--accept-updater"], None),
]


@pytest.mark.parametrize("name, variant, key, extra, refusal", UPDATER_ROWS,
                         ids=[r[0] for r in UPDATER_ROWS])
def test_a_shipped_updater_must_trust_the_release(tmp_path, build_dir, name, variant, key, extra,
                                                  refusal):
    with open(updater(build_dir, variant), "rb") as f:
        src = make_tree(tmp_path / "src", {"qbupdate.exe": f.read(), "a.txt": b"a\n"})
    keys = os.path.join(build_dir, "test-release-keys")
    signing = ["--sign-key", os.path.join(keys, key + ".pem")] if key else []
    r = publish(src, tmp_path / "store", "1.0.0.0", "home", BASE_URL, *signing, *extra)
    manifest = tmp_path / "store" / "home" / "1.0.0.0" / "manifest.ini"
    if refusal is None:
        assert r.returncode == 0, r.stderr
        assert manifest.exists()
    else:
        assert r.returncode == 1 and refusal in r.stderr, r.stderr
        assert not manifest.exists()


def fingerprint(pem):
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", pem, "-outform", "DER"],
                         capture_output=True, check=True).stdout
    return release_signing.fingerprint(der)


def test_qbtool_info_shows_what_an_updater_trusts(native_dir, build_dir):
    qbtool = os.path.join(native_dir, "qbtool")
    keys = os.path.join(build_dir, "test-release-keys")
    r = subprocess.run([qbtool, "info", updater(build_dir, "win32-release-keys")],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout == ("update host: 127.0.0.1:18470\nrelease keys: 2\n"
                        "  key sha256:%s\n  key sha256:%s\nunsigned releases: refused\n" % (
                            fingerprint(os.path.join(keys, "first.pub.pem")),
                            fingerprint(os.path.join(keys, "second.pub.pem"))))
    r = subprocess.run([qbtool, "info", updater(build_dir, "win32")], capture_output=True,
                       text=True)
    assert r.stdout.endswith("release keys: 0\nunsigned releases: INSTALLED (built without "
                             "release keys)\n")
    r = subprocess.run([qbtool, "info", os.path.join(ROOT, "README.md")], capture_output=True,
                       text=True)
    assert r.returncode == 1 and "no build information" in r.stderr


@pytest.mark.parametrize("args, env, refused", [
    ([], {}, True),
    (["-DQB_ALLOW_UNSIGNED=ON"], {}, False),
    ([], {"QB_ALLOW_UNSIGNED": "1"}, False),
    (["-DQB_RELEASE_KEYS={key}"], {}, False),
], ids=["no keys", "the option", "the environment", "keys"])
def test_an_updater_without_keys_is_built_only_when_asked(tmp_path, build_dir, args, env, refused):
    key = os.path.join(build_dir, "test-release-keys", "first.pub.pem")
    base_env = {k: v for k, v in os.environ.items() if k != "QB_ALLOW_UNSIGNED"}
    r = subprocess.run(["cmake", "-S", ROOT, "-B", str(tmp_path / "build"), "-DQB_TESTS=OFF",
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-i686.cmake"),
                        "-DQB_ZSTD_SOURCE_DIR=" + builds.zstd_source_dir(),
                        *[a.format(key=key) for a in args]], capture_output=True, text=True,
                       env=dict(base_env, **env))
    if refused:
        assert r.returncode != 0
        text = " ".join(r.stderr.split())
        assert "QB_RELEASE_KEYS is empty" in text and "QB_ALLOW_UNSIGNED=1" in text
    else:
        assert r.returncode == 0, r.stderr


def test_resign_gives_every_manifest_a_fresh_signature(tmp_path, build_dir, native_dir):
    keys = os.path.join(build_dir, "test-release-keys")
    key = os.path.join(keys, "first.pem")
    store = tmp_path / "store"
    for version, text in (("1.0.0.0", b"one\n"), ("1.1.0.0", b"two\n")):
        src = make_tree(tmp_path / ("src-" + version), {"a.txt": text, "b.txt": b"same\n"})
        r = publish(src, store, version, "home", BASE_URL, "--sign-key", key, "--delta",
                    "--expires-in", "1")
        assert r.returncode == 0, r.stderr
    delta = store / "home" / "1.1.0.0" / "delta" / "1.0.0.0"
    manifests = [store / "home" / v / "manifest.ini" for v in ("1.0.0.0", "1.1.0.0")] + [
        delta / "manifest.ini"]
    before = [m.read_text() for m in manifests]
    r = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), "--resign",
                        "--store", str(store), "--channel", "home", "--sign-key", key],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "signed 3 manifests of channel home again" in r.stderr
    for old, path in zip(before, manifests):
        new = path.read_text()
        old_values = dict(l.split("=", 1) for l in old.splitlines()[1:])
        new_values = dict(l.split("=", 1) for l in new.splitlines()[1:])
        assert int(new_values["expires"]) - int(new_values["issued"]) == 30 * 86400
        assert int(new_values["issued"]) >= int(old_values["issued"])
        for k in old_values:
            if k not in ("issued", "expires", "sig"):
                assert new_values[k] == old_values[k], k
        package = path.parent / os.path.basename(new_values["url"])
        v = subprocess.run([os.path.join(native_dir, "qbtool"), "verify-release", str(path),
                            str(package), "--key", os.path.join(keys, "first.pub.pem"),
                            "--channel", "home"], capture_output=True, text=True)
        assert v.returncode == 0, v.stderr
    assert (store / "home" / "latest.ini").read_text() == manifests[1].read_text()
    # A package changed in the store is not signed again.
    with open(delta / "quorbin-1.1.0.0-from-1.0.0.0.zip", "r+b") as f:
        f.write(b"X")
    r = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), "--resign",
                        "--store", str(store), "--channel", "home", "--sign-key", key],
                       capture_output=True, text=True)
    assert r.returncode == 1 and "no longer matches its manifest" in r.stderr


@pytest.mark.parametrize("tool", ["publish", "rollout"])
def test_version_alone_is_the_tools_own(tool):
    r = subprocess.run([sys.executable, os.path.join(ROOT, "tools", tool), "--version"],
                       capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.startswith("%s (qbupdate " % tool), r.stderr


def test_a_large_release_shows_progress_on_a_terminal(tmp_path):
    import pty
    src = make_tree(tmp_path / "src", {"small.txt": b"s\n"})
    with open(src / "big.dat", "wb") as f:
        f.truncate(80 << 20)
    outputs = []
    for terminal in (True, False):
        main, side = pty.openpty() if terminal else (None, None)
        r = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), str(src),
                            "--store", str(tmp_path / ("store-%d" % terminal)), "--channel", "home",
                            "--version", "1.0.0.0", "--base-url", BASE_URL],
                           stdout=subprocess.DEVNULL,
                           stderr=side if terminal else subprocess.PIPE)
        assert r.returncode == 0
        if terminal:
            os.close(side)
            text = b""
            try:
                while True:
                    chunk = os.read(main, 65536)
                    if not chunk:
                        break
                    text += chunk
            except OSError:
                pass
            os.close(main)
            outputs.append(text.decode())
        else:
            outputs.append(r.stderr.decode())
    assert "publish: reading: 80 MB" in outputs[0] and "publish: packing: 80 MB" in outputs[0]
    assert "MB" not in outputs[1]
