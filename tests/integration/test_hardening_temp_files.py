"""A local process against the updater's temporary files, under Wine: fake
manifests planted at every name of the fixed folder older builds used (with
a resume record that says "all received"), a manifest swapped under the
running download, links to a victim at every such name, and bodies that
never end or unpack to gigabytes. None may change what is installed, and
nothing may be left behind."""
import gzip
import hashlib
import os
import re
import shutil
import threading
import time

import pytest

from test_download_common import MARKER
from test_update_run import (NEW, OLD, app, make_zip, manifest, release, run,  # noqa: F401
                             server, update_host)
from update_rig import PRIVATE_DIR_NAME, TEMP_DIR_NAME

LAST_OF_NO_UPDATE = "[update] Run Update...DOWNLOAD URL TO TEMP FILE SUCCEEDED!"


def temp_dirs(prefix):
    users = os.path.join(prefix.drive_c, "users")
    return [os.path.join(users, u, "Temp") for u in os.listdir(users)
            if os.path.isdir(os.path.join(users, u, "Temp"))]


def legacy_folder(prefix):
    (temp,) = temp_dirs(prefix)
    return os.path.join(temp, TEMP_DIR_NAME)


def padded(text, length):
    """The manifest bytes with a comment line that brings them to length."""
    filler = length - len(text) - 3
    assert filler >= 0
    return text + b";" + b"x" * filler + b"\r\n"


def complete_resume_record(length):
    """A record of one block that says every byte of `length` is in."""
    block = ((1).to_bytes(4, "little") + (0).to_bytes(4, "little") + (0).to_bytes(8, "little") +
             (length - 1).to_bytes(8, "little") + length.to_bytes(8, "little"))
    body = (1).to_bytes(4, "little") + block
    return body + len(body).to_bytes(4, "little") + MARKER


@pytest.fixture
def evil(release):
    """The attacker's package and the manifest naming it, never to be fetched."""
    package = make_zip({"evil.txt": b"planted"})
    url = release.server.route("/evil.zip", body=package)
    return manifest(NEW, hashlib.md5(package).hexdigest(), url)


def left_behind(app):
    """What the run left, apart from what the test planted in the old folder."""
    return [f for f in app.temp_files() if TEMP_DIR_NAME not in f]


def assert_nothing_evil_happened(app, release):
    assert "/evil.zip" not in [r.path for r in release.server.requests]
    assert not os.path.exists(os.path.join(app.path, "evil.txt"))
    assert left_behind(app) == []


@pytest.fixture
def planted(app):
    folder = legacy_folder(app.prefix)
    os.makedirs(folder, exist_ok=True)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def test_fake_manifests_at_every_old_name_are_never_read(app, release, evil, planted):
    real = padded(manifest(OLD, "0" * 32, "http://127.0.0.1:9/none.zip"), 400)
    release.server.route("/update.php", body=real, ranges=True)
    fake = padded(evil, len(real)) + complete_resume_record(len(real))
    for n in range(65536):
        with open(os.path.join(planted, "zq%X.tmp" % n), "wb") as f:
            f.write(fake)

    assert run(app) == 0
    assert app.driver_lines()[-1] == LAST_OF_NO_UPDATE
    assert_nothing_evil_happened(app, release)
    for n in range(65536):
        with open(os.path.join(planted, "zq%X.tmp" % n), "rb") as f:
            assert f.read() == fake


def test_a_manifest_swapped_during_the_download_is_not_read(app, release, evil):
    # Slow enough that the swapper sees the file while it is being written.
    real = manifest(OLD, "0" * 32, "http://127.0.0.1:9/none.zip")
    release.server.route("/update.php", body=real, rate=60, chunk_size=8)
    swapped = []
    stop = threading.Event()

    def swap():
        while not stop.is_set():
            for temp in temp_dirs(app.prefix):
                for folder in os.listdir(temp):
                    if not PRIVATE_DIR_NAME.match(folder):
                        continue
                    for name in os.listdir(os.path.join(temp, folder)):
                        target = os.path.join(temp, folder, name)
                        if target in swapped or not name.startswith("download-"):
                            continue
                        staged = os.path.join(temp, folder, "staged")
                        with open(staged, "wb") as f:
                            f.write(evil)
                        os.replace(staged, target)
                        swapped.append(target)
            time.sleep(0.005)

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        assert run(app) == 0
    finally:
        stop.set()
        swapper.join()
    assert swapped, "the swapper never saw the manifest's file"
    assert app.driver_lines()[-1] == LAST_OF_NO_UPDATE
    assert_nothing_evil_happened(app, release)


def test_links_to_a_victim_at_every_old_name_leave_it_alone(app, release, planted, tmp_path):
    victim = tmp_path / "victim.ini"
    victim.write_bytes(b"[settings]\r\nkeep=me\r\n")
    for n in range(65536):
        os.symlink(str(victim), os.path.join(planted, "zq%X.tmp" % n))
    package = make_zip({"a.txt": b"a"})
    release.publish(package)

    assert run(app) == 1
    assert open(os.path.join(app.path, "a.txt"), "rb").read() == b"a"
    assert victim.read_bytes() == b"[settings]\r\nkeep=me\r\n"
    assert len(os.listdir(planted)) == 65536
    assert left_behind(app) == []


GZIP_BOMB = gzip.compress(b"\0" * (64 * 1024 * 1024), 9)


@pytest.mark.parametrize("what, route, last_line", [
    ("manifest", dict(body=GZIP_BOMB, headers={"Content-Encoding": "gzip"}, content_length=None),
     "[update] Run Update...DOWNLOAD URL FAILED"),
    ("manifest", dict(virtual_size=1 << 40, content_length=None),
     "[update] Run Update...DOWNLOAD URL FAILED"),
    ("package", dict(virtual_size=1 << 40, content_length=None),
     "[update] Run Update...Package download stopped: the package is larger than its bound of 2147483647 bytes"),
    ("package", dict(virtual_size=1 << 40, ranges=True),
     "[update] Run Update...Package download stopped: the package is larger than its bound of 2147483647 bytes"),
], ids=["manifest-gzip-bomb", "manifest-endless", "package-endless",
        "package-huge-length-with-ranges"])
def test_bodies_without_end_fail_and_leave_nothing(app, release, what, route, last_line):
    if what == "manifest":
        release.server.route("/update.php", **route)
    else:
        release.publish(b"", md5="0" * 32, url=release.server.route("/pkg/huge.zip", **route))
    assert run(app) == 0
    assert app.driver_lines()[-1] == last_line
    assert app.temp_files() == []
