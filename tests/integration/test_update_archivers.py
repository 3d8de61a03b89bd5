"""Packages as archivers make them, installed by the updater itself under
Wine: each archiver's package of one tree (names in Latin, CJK and an emoji
outside the BMP; an empty folder, an empty file, a read-only file) goes
through the whole update run and the application directory is compared
file by file with the tree, names included. Also the real-world corpus, a
package of no entries behind a stray byte, and an install folder whose
quorbin.exe path is over 300 characters."""
import os
import shutil
import warnings
import zipfile
import subprocess

import pytest

from store_rig import PUBLISH, PYTHON
from test_package_archives import (REALWORLD, bsdtar_zip, bsdtar_zip_stored, info_zip,
                                   info_zip_streamed, python_zip_seekable, python_zip_to_pipe,
                                   seven_zip, zip64_forced)
from test_package_extract import REALWORLD_EXPECTED, expected_dirs, tree
from test_package_extract import source  # noqa: F401 (fixture)
from test_update_run import OLD, make_zip, run
from test_update_run import app, release, server, update_host  # noqa: F401 (fixtures)
from update_rig import AppDir, field, wait_for

OK_LINE = "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
# What the application directory holds beside what a package put there.
NOT_FROM_THE_PACKAGE = ("quorbin.exe", "User Data", ".update")


def published(src, out):
    """tools/publish's package of the tree."""
    store = out + ".store"
    subprocess.run([PYTHON, PUBLISH, src, "--store", store, "--channel=home",
                    "--version=1.2.0.0", "--base-url=http://127.0.0.1:9/"],
                   check=True, capture_output=True, timeout=60)
    shutil.copy(os.path.join(store, "home", "1.2.0.0", "quorbin-1.2.0.0.zip"), out)
    return out


# name: (builder, whether it writes directory entries, what it needs)
ARCHIVERS = {
    "infozip": (info_zip, True, "zip"),
    "infozip-stored": (lambda s, o: info_zip(s, o, "-0"), True, "zip"),
    "infozip-streamed": (info_zip_streamed, True, "zip"),
    "bsdtar": (bsdtar_zip, True, "bsdtar"),
    "bsdtar-stored": (bsdtar_zip_stored, True, "bsdtar"),
    "zipfile": (python_zip_seekable, True, None),
    "zipfile-pipe": (python_zip_to_pipe, False, None),
    "zipfile-zip64-forced": (zip64_forced, True, None),
    "7zip": (seven_zip, True, "7zz"),
    "publish": (published, True, None),
}


def installed(app):
    """{relative path: bytes, or None for a directory} of what the update
    put into the application directory."""
    got = tree(app.path)
    return {k: v for k, v in got.items() if k.split("/")[0] not in NOT_FROM_THE_PACKAGE}


@pytest.mark.parametrize("archiver", sorted(ARCHIVERS))
def test_archivers_packages_install_whole(app, release, source, tmp_path, archiver):
    build, with_dirs, tool = ARCHIVERS[archiver]
    if tool and not shutil.which(tool):
        pytest.fail("%s is missing: run scripts/setup" % tool)
    src, files = source
    package = build(src, str(tmp_path / "package.zip"))
    with open(package, "rb") as f:
        release.publish(f.read())
    assert run(app) == 1, app.driver_lines()[-3:]
    assert app.driver_lines()[-1] == OK_LINE
    got = installed(app)
    assert {k: v for k, v in got.items() if v is not None} == files
    assert {k for k, v in got.items() if v is None} == expected_dirs(files, with_dirs)
    # Nothing is left read-only: the next update must be able to replace it.
    assert os.stat(os.path.join(app.path, "readonly.cfg")).st_mode & 0o200


# Corpus archives the updater installs, and the ones it refuses whole, with
# the reason it logs.
REALWORLD_REFUSED = {
    "test_read_format_zip.zip":
        "file2: data damaged, of another length than declared, or not writable",
    "test_read_format_zip_zero_stored_size.zip":
        "x.txt: data damaged, of another length than declared, or not writable",
    "test_read_format_zip_deflate64.zip": "dirlink: entry header damaged or method unsupported",
}


@pytest.mark.parametrize("name", sorted(REALWORLD_EXPECTED))
def test_realworld_corpus_through_the_updater(app, release, name):
    archive = os.path.join(REALWORLD, name)
    assert os.path.exists(archive), "the corpus is missing: " + archive
    with open(archive, "rb") as f:
        release.publish(f.read())
    result = run(app)
    got = installed(app)
    if name in REALWORLD_REFUSED:
        assert result == 0
        assert app.driver_lines()[-1] == \
            "[update] Run Update...UNZIP PACKAGE FAILED: " + REALWORLD_REFUSED[name]
        assert got == {}
        return
    assert result == 1 and app.driver_lines()[-1] == OK_LINE
    expected = REALWORLD_EXPECTED[name]
    if name == "test_read_format_zip_msdos.zip":
        # An MS-DOS host's unflagged name is in the ANSI code page (1252
        # under Wine): these UTF-8 bytes come out as three characters.
        expected = {k.replace("gru\u0308n", "gru\u00cc\u02c6n"): v for k, v in expected.items()}
    assert set(got) == set(expected)
    for k, v in expected.items():
        if v is not ...:
            assert got[k] == v, k


def test_no_entries_behind_a_stray_byte_fails(app, release):
    release.publish(b"\x00" + make_zip({}))
    assert run(app) == 0
    assert app.driver_lines()[-1] == \
        "[update] Run Update...UNZIP PACKAGE FAILED: the package holds no entries"
    assert not app.config().has_section("update")
    assert installed(app) == {}
def test_install_folder_past_300_characters(wine_session, tmp_path, win32_dir, release):
    # Folders of 120 characters each, nested until quorbin.exe's path is
    # over 300 characters as Windows spells it.
    root = tmp_path
    while len(wine_session.windows_path(str(root))) < 300:
        root = root / ("long folder " + "x" * 108)
    root.mkdir(parents=True)
    app = AppDir(wine_session, root, win32_dir, version=OLD)
    assert len(app.win(app.exe)) > 300
    package = make_zip({"a.txt": b"a", "deep/" + "d" * 100 + "/b.txt": b"b"})
    release.publish(package)
    # With the hand-over: the application is ended and started again from
    # there (by the short form of its path, the only one the system starts).
    try:
        assert run(app, hand_over=True) == 1, app.driver_lines()[-3:]
        assert app.driver_lines()[-1] == OK_LINE
        relaunched = wait_for(app.relaunch_lines, 60, "the relaunch")
        assert len(relaunched) == 1 and field(relaunched[0], "uver") == OLD, relaunched
        assert installed(app) == {"a.txt": b"a", "deep/": None, "deep/" + "d" * 100 + "/": None,
                                  "deep/" + "d" * 100 + "/b.txt": b"b"}
        assert int(app.config()["update"]["lctime"]) > 0
    finally:
        app.close()


def test_more_than_65535_entries_install(app, release, tmp_path):
    # 70,000 entries, as a ZIP64 end record counts them: files first and
    # last, and between them "./" entries (the target itself, which costs
    # no file) so that the run stays short.
    entries = [("first.txt", b"first")] + [("./", None)] * 70000 + [
        ("last/\u66f4\u65b0.txt", b"last"), ("last/after.txt", b"after")]
    path = str(tmp_path / "many.zip")
    with warnings.catch_warnings(), zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        warnings.simplefilter("ignore")  # zipfile warns of each repeated "./"
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name), data or b"")
    with zipfile.ZipFile(path) as z:
        assert len(z.infolist()) == 70003
    with open(path, "rb") as f:
        data = f.read()
    assert b"PK\x06\x06" in data  # zipfile wrote the ZIP64 end record
    release.publish(data)
    assert run(app) == 1, app.driver_lines()[-3:]
    assert installed(app) == {"first.txt": b"first", "last/": None,
                              "last/\u66f4\u65b0.txt": b"last", "last/after.txt": b"after"}


@pytest.mark.parametrize("first, second", [(b"first", b"second"),
                                           (b"the first, longer than the second", b"2nd")])
def test_names_that_fold_to_one_are_one_file(app, release, first, second):
    # Windows compares names by their simple upper case: "ö" and "Ö" are one
    # letter, and the later entry replaces the earlier, whole, also when it
    # is the shorter.
    release.publish(make_zip({"docs/Gr\u00f6\u00dfe.txt": first,
                              "DOCS/GR\u00d6\u00dfE.TXT": second}))
    assert run(app) == 1, app.driver_lines()[-3:]
    got = installed(app)
    files = {k: v for k, v in got.items() if v is not None}
    assert list(files.values()) == [second], got
    assert list(files)[0].lower() == "docs/gr\u00f6\u00dfe.txt"
