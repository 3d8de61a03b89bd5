"""qbtool unzip (the updater's extraction) on archives made by real archivers,
on real-world archives and on hand-made damage, natively and under Wine."""
import os
import stat
import zipfile

import pytest

from tests.harness.builds import qbtool_path

from test_package_archives import (
    DAMAGE_KINDS, MTIME, OLD_MTIME, REALWORLD, bsdtar_zip, damaged, info_zip,
    make_source_tree, python_zip_to_pipe, with_stub, zip_bytes)


class Tool:
    """Runs qbtool natively or qbtool.exe under Wine with paths mapped."""

    def __init__(self, kind, exe, prefix=None):
        self.kind, self.exe, self.prefix = kind, exe, prefix

    def path(self, p):
        return self.prefix.windows_path(p) if self.prefix else p

    def run(self, *args):
        if self.prefix:
            return self.prefix.run(self.exe, *args, timeout=120)
        import subprocess
        return subprocess.run([self.exe, *args], capture_output=True, timeout=120)

    def unzip(self, archive, target):
        return self.run("unzip", self.path(archive), self.path(target))


@pytest.fixture(params=["native", "wine"])
def qbtool(request, native_dir, win32_dir):
    if request.param == "native":
        return Tool("native", qbtool_path(native_dir, windows=False))
    return Tool("wine", qbtool_path(win32_dir, windows=True), request.getfixturevalue("wine_session"))


def unix_name(info):
    """An entry's name as the updater reads it from Info-ZIP's archives:
    zipfile takes unflagged names in code page 437, zip wrote them in UTF-8."""
    return info.filename if info.flag_bits & 0x800 else info.filename.encode("cp437").decode()


def tree(root):
    """{relative path: bytes or None for a directory}."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            out[os.path.relpath(os.path.join(dirpath, d), root).replace(os.sep, "/") + "/"] = None
        for f in filenames:
            p = os.path.join(dirpath, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root).replace(os.sep, "/")] = fh.read()
    return out


def left_out(result):
    """{entry name: reason} of the entries that qbtool unzip reports as not
    unpacked; the report ends with a count line."""
    found = {}
    for line in result.stderr.decode("utf-8", "replace").splitlines():
        head, sep, name = line.rstrip("\r").partition("): ")
        if sep and head.startswith("qbtool: entry ") and " not unpacked (" in head:
            found[name] = head.split(" not unpacked (", 1)[1]
    if found:
        assert result.returncode == 1 and b" not unpacked" in result.stderr.splitlines()[-1]
    return found


def expected_dirs(files, with_empty_dir):
    dirs = set()
    for rel in files:
        parts = rel.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            dirs.add("/".join(parts[:i]) + "/")
    if with_empty_dir:
        dirs.add("empty-dir/")
    return dirs


@pytest.fixture
def source(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    files = make_source_tree(str(src))
    yield str(src), files
    os.chmod(src / "readonly.cfg", 0o644)


# name: (builder, has directory entries, expected mtime of readme.txt and of the rest)
VARIANTS = {
    "infozip": (lambda s, o: info_zip(s, o), True, (OLD_MTIME, MTIME)),
    "infozip-no-extras": (lambda s, o: info_zip(s, o, "-X"), True, (OLD_MTIME, MTIME)),
    "infozip-stored": (lambda s, o: info_zip(s, o, "-0"), True, (OLD_MTIME, MTIME)),
    "infozip-comment": (lambda s, o: info_zip(s, o, comment=b"release notes\n" * 300), True,
                        (OLD_MTIME, MTIME)),
    "bsdtar": (bsdtar_zip, True, (OLD_MTIME, MTIME)),
    "zipfile-pipe": (python_zip_to_pipe, False, (MTIME, MTIME)),
    "infozip-stub": (lambda s, o: with_stub(info_zip(s, o + ".plain"), o), True, (OLD_MTIME, MTIME)),
}


@pytest.mark.parametrize("variant", sorted(VARIANTS))
def test_real_archivers(qbtool, source, tmp_path, variant):
    src, files = source
    build, with_dirs, (readme_time, other_time) = VARIANTS[variant]
    archive = build(src, str(tmp_path / "package.zip"))
    target = tmp_path / "target"
    r = qbtool.unzip(archive, str(target))
    assert r.returncode == 0, r.stderr
    got = tree(str(target))
    assert {k: v for k, v in got.items() if v is not None} == files
    assert {k for k, v in got.items() if v is None} == expected_dirs(files, with_dirs)
    for rel in files:
        st = os.stat(target / rel)
        assert st.st_mode & stat.S_IWUSR, rel + " left read-only"
        want = readme_time if rel == "readme.txt" else other_time
        assert int(st.st_mtime) == want, (rel, st.st_mtime)


def test_stored_and_deflated_entries_are_really_both(source, tmp_path):
    src, _ = source
    with zipfile.ZipFile(info_zip(src, str(tmp_path / "d.zip"))) as z:
        assert {i.compress_type for i in z.infolist() if i.file_size > 100} == {zipfile.ZIP_DEFLATED}
    with zipfile.ZipFile(info_zip(src, str(tmp_path / "s.zip"), "-0")) as z:
        assert {i.compress_type for i in z.infolist()} == {zipfile.ZIP_STORED}
    with zipfile.ZipFile(python_zip_to_pipe(src, str(tmp_path / "p.zip"))) as z:
        assert all(i.flag_bits & 8 for i in z.infolist())


def test_unsupported_method_is_skipped(qbtool, source, tmp_path):
    src, files = source
    archive = info_zip(src, str(tmp_path / "bz.zip"), "-Z", "bzip2")
    with zipfile.ZipFile(archive) as z:
        methods = {unix_name(i): i.compress_type for i in z.infolist() if not i.is_dir()}
    assert zipfile.ZIP_BZIP2 in methods.values()
    target = tmp_path / "target"
    r = qbtool.unzip(archive, str(target))
    got = tree(str(target))
    # zip stores what bzip2 cannot shrink; only those entries come out, and
    # every other one is named.
    stored = {n for n, m in methods.items() if m == zipfile.ZIP_STORED}
    assert left_out(r) == {n: "unreadable entry" for n in methods if n not in stored}
    assert "bin/empty.dat" in stored and len(stored) < len(methods)
    assert {k: v for k, v in got.items() if v is not None} == {n: files[n] for n in stored}
    assert expected_dirs(files, True) <= set(got)


def test_damaged_archives(qbtool, tmp_path):
    results = {}
    for kind in DAMAGE_KINDS:
        archive = tmp_path / (kind + ".zip")
        archive.write_bytes(damaged(kind))
        target = tmp_path / ("t-" + kind)
        r = qbtool.unzip(str(archive), str(target))
        results[kind] = (r.returncode, tree(str(target)) if target.exists() else None)
        if r.returncode == 1 and target.exists():
            assert left_out(r), (kind, r.stderr)
    first, second, third = (b"first entry\n" * 50, b"second entry\n" * 50, b"third entry\n" * 50)
    assert results["empty"] == (1, None)
    assert results["hidden-end"] == (1, None)
    # An entry left out makes the exit code 1; the others still come out.
    assert results["central-signature"] == (1, {"first.txt": first})
    assert results["local-contradicts"] == (1, {"first.txt": first, "third.txt": third})
    # A CRC error is found only after writing; the file stays as written.
    assert results["crc-mismatch"] == (1, {"first.txt": first, "second.txt": second,
                                           "third.txt": third})
    rc, got = results["cut-data"]
    assert rc == 1 and got["first.txt"] == first and got["third.txt"] == third
    assert len(got["second.txt"]) < len(second)


def test_names_that_climb_out(qbtool, tmp_path):
    tag = "qbpk-%d" % os.getpid()
    names = ["../%s-up.txt" % tag, "sub/../../%s-up2.txt" % tag, "sub/../x.dll", "a..b.txt",
             "..\\%s-up3.txt" % tag, "/%s-abs.txt" % tag, "\\%s-abs2.txt" % tag,
             "C:/%s-drive.txt" % tag, "C:\\%s-drive2.txt" % tag, "ok.txt", "dup.txt", "dup.txt"]
    entries = [(n, ("%d:%s" % (i, n)).encode()) for i, n in enumerate(names)]
    sandbox = tmp_path / "sandbox"
    sandbox.mkdir()
    archive = tmp_path / "evil.zip"
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns about the duplicate
        archive.write_bytes(zip_bytes(entries))
    target = sandbox / "target"
    r = qbtool.unzip(str(archive), str(target))
    assert set(left_out(r)) == set(names) - {"ok.txt", "dup.txt"}
    assert os.listdir(sandbox) == ["target"]
    got = tree(str(target))
    assert got["ok.txt"] == b"9:ok.txt"
    assert got["dup.txt"] == b"11:dup.txt"  # the later one wins
    assert set(got) == {"ok.txt", "dup.txt"}  # rooted names are refused as well
    for rel in got:
        assert "up" not in rel.replace("dup", "") and "a..b" not in rel and "x.dll" not in rel, rel
    for root in ["/", str(tmp_path)] + ([qbtool.prefix.drive_c] if qbtool.prefix else []):
        leaked = [n for n in os.listdir(root) if n.startswith(tag)]
        assert leaked == [], (root, leaked)


def test_existing_read_only_file_is_replaced(qbtool, tmp_path):
    target = tmp_path / "target"
    (target / "bin").mkdir(parents=True)
    old = target / "bin" / "app.dll"
    old.write_bytes(b"old")
    os.chmod(old, 0o444)
    archive = tmp_path / "p.zip"
    archive.write_bytes(zip_bytes([("bin/app.dll", b"new dll")]))
    r = qbtool.unzip(str(archive), str(target))
    assert r.returncode == 0, r.stderr
    assert old.read_bytes() == b"new dll"
    assert os.stat(old).st_mode & stat.S_IWUSR


def test_arguments_and_unopenable_archives(qbtool, tmp_path):
    assert qbtool.run("unzip").returncode == 2
    missing = qbtool.unzip(str(tmp_path / "missing.zip"), str(tmp_path / "t"))
    assert missing.returncode == 1 and b"cannot unpack" in missing.stderr
    assert not (tmp_path / "t").exists()


# Entries that do not come out, each named in the report (exit code 1).
REALWORLD_LEFT_OUT = {
    "test_read_format_zip.zip": {"file2"},  # its CRC-32 is wrong
    "test_read_format_zip_zero_stored_size.zip": {"x.txt"},  # 0 bytes where 1 is declared
    "test_read_format_zip_deflate64.zip": {
        "dirlink", "xyzxyzxyzxyzxyzxyzxyzxyzxyzxyz/abcabcabcabcabcabcabcabcabcabc.txt",
        "xyzxyzxyzxyzxyzxyzxyzxyzxyzxyz/symlink.txt"},
}

REALWORLD_EXPECTED = {
    # file: {path: content or None for a directory, or ... for "exists"}
    "test_read_format_zip.zip": {"dir/": None, "file1": ..., "file2": ...},
    "test_read_format_zip_msdos.zip": {"ab/": None, "a/": None, "a/gru\u0308n.png": b"PNGEND"},
    "test_read_format_zip_ntfs_timestamp.zip": {"ntfs.txt": ...},
    "test_read_format_zip_zero_stored_size.zip": {"x.txt": b""},
    "test_read_format_zip_streamable_length_at_end.zip": {"readme.txt": ..., "b.txt": ...},
    # Deflate64 is not supported: only the stored directory comes out.
    "test_read_format_zip_deflate64.zip": {"xyzxyzxyzxyzxyzxyzxyzxyzxyzxyz/": None},
}


@pytest.mark.parametrize("name", sorted(REALWORLD_EXPECTED))
def test_realworld_corpus(qbtool, tmp_path, name):
    archive = os.path.join(REALWORLD, name)
    if not os.path.exists(archive):
        pytest.skip("corpus missing")
    target = tmp_path / "target"
    r = qbtool.unzip(archive, str(target))
    assert set(left_out(r)) == REALWORLD_LEFT_OUT.get(name, set())
    assert r.returncode == (1 if name in REALWORLD_LEFT_OUT else 0), r.stderr
    got = tree(str(target))
    expected = REALWORLD_EXPECTED[name]
    if qbtool.prefix and name == "test_read_format_zip_msdos.zip":
        # Names are taken in the ANSI code page: Wine's is 1252, so the
        # UTF-8 bytes of this name come out as three characters.
        expected = {k.replace("gru\u0308n", "gru\u00cc\u02c6n") if k.startswith("a/gr") else k: v
                    for k, v in expected.items()}
        got = {k.encode("utf-8", "surrogateescape").decode("utf-8", "replace"): v
               for k, v in got.items()}
    assert set(got) == set(expected)
    for k, v in expected.items():
        if v is not ...:
            assert got[k] == v, k
    if name == "test_read_format_zip.zip":
        assert got["file1"] == got["file2"] and len(got["file1"]) == 18  # written despite bad CRC
        # Extended timestamps win over the DOS time.
        assert int(os.stat(target / "file1").st_mtime) == 1179604289
