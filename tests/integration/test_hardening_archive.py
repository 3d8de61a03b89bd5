"""Hostile packages against the updater's extraction, natively and under
Wine: names that are not files, links inside the target, an overlapping
ZIP bomb; and the whole update run leaving "User Data" and ".update" alone
and refusing to write through a link in the application directory."""
import io
import os
import struct
import zipfile
import zlib

import pytest

from test_package_extract import left_out, qbtool, tree  # noqa: F401 (qbtool is a fixture)
from test_update_run import app, release, run, server, update_host  # noqa: F401 (fixtures)

NOT_FILES = ["CON", "con.txt", "bin/NUL", "deep/aux.dll/inner.txt", "COM1", "COM3.log",
             "LPT1", "x.txt:stream", "bin/y.dll::$DATA", "C:drive-relative.txt",
             "dot.", "space ", "folder./inner.txt", "folder /inner.txt"]


def zip_of(entries):
    """An archive written by Python's zipfile: {name: bytes}."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return out.getvalue()


def listing(root):
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            found.add(os.path.relpath(os.path.join(dirpath, n), root))
    return found


def test_names_that_are_not_files_create_nothing_anywhere(qbtool, tmp_path):
    archive = tmp_path / "names.zip"
    archive.write_bytes(zip_of({**{n: b"refused" for n in NOT_FILES}, "ok.txt": b"ok"}))
    watched = [str(tmp_path)]
    if qbtool.prefix:
        # Under Wine, opening COM1 as a file made a device link in the prefix.
        watched += [os.path.join(qbtool.prefix.path, "dosdevices"), qbtool.prefix.drive_c]
    before = {w: listing(w) for w in watched}
    r = qbtool.unzip(str(archive), str(tmp_path / "target"))
    assert set(left_out(r)) == set(NOT_FILES)
    assert tree(str(tmp_path / "target")) == {"ok.txt": b"ok"}
    after = {w: listing(w) for w in watched}
    assert after[str(tmp_path)] - before[str(tmp_path)] == {"target", os.path.join("target", "ok.txt")}
    for w in watched[1:]:
        assert after[w] == before[w], w


def test_paths_through_links_in_the_target_write_nothing_outside(qbtool, tmp_path):
    target, outside = tmp_path / "target", tmp_path / "outside"
    (target / "lib").mkdir(parents=True)
    outside.mkdir()
    (outside / "victim.dll").write_bytes(b"victim")
    # Under Wine a symbolic link of the host shows as a reparse point.
    os.symlink(outside, target / "plugins")
    os.symlink(outside, target / "lib" / "deeper")
    os.symlink(outside / "victim.dll", target / "app.dll")
    archive = tmp_path / "links.zip"
    archive.write_bytes(zip_of({"plugins/victim.dll": b"planted", "plugins/new/x.dll": b"planted",
                                "lib/deeper/victim.dll": b"planted", "app.dll": b"planted",
                                "lib/ok.dll": b"ok"}))
    r = qbtool.unzip(str(archive), str(target))
    assert left_out(r) == {n: "path through a link" for n in
                           ["plugins/victim.dll", "plugins/new/x.dll", "lib/deeper/victim.dll",
                            "app.dll"]}
    assert tree(str(outside)) == {"victim.dll": b"victim"}
    assert (target / "lib" / "ok.dll").read_bytes() == b"ok"
    assert os.path.islink(target / "app.dll")


def overlap_bomb(entries, kernel_size):
    """Entries whose deflate data quote the next entry's local header in a
    stored block and run on into its data, down to one kernel of zeros."""
    def local(name, crc, csize, usize):
        return struct.pack("<4sHHHIIIIHH", b"PK\x03\x04", 20, 0, 8, 0x5A6F6000, crc, csize,
                           usize, len(name), 0) + name

    names = [b"bomb%03d.bin" % i for i in range(entries)]
    content = bytes(kernel_size)
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = z.compress(content) + z.flush()
    headers, meta = [None] * entries, [None] * entries
    for i in reversed(range(entries)):
        meta[i] = (zlib.crc32(content), len(data), len(content))
        headers[i] = local(names[i], *meta[i])
        if i:
            quote = struct.pack("<BHH", 0, len(headers[i]), len(headers[i]) ^ 0xFFFF)
            content, data = headers[i] + content, quote + headers[i] + data
    body = headers[0] + data
    directory, offset = b"", 0
    for i in range(entries):
        directory += struct.pack("<4sHHHHIIIIHHHHHII", b"PK\x01\x02", 0x031E, 20, 0, 8,
                                 0x5A6F6000, *meta[i], len(names[i]), 0, 0, 0, 0, 0x81A40000,
                                 offset) + names[i]
        offset += len(headers[i]) + 5
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, entries, entries, len(directory),
                      len(body), 0)
    return body + directory + end, sum(m[2] for m in meta)


def central_entries(archive):
    """(name, local offset, compressed size, size, CRC) of each central header."""
    count, size, at = struct.unpack("<HII", archive[-12:-2])
    entries = []
    for _ in range(count):
        (crc, csize, usize, nlen, elen, clen) = struct.unpack("<IIIHHH", archive[at + 16:at + 34])
        offset = struct.unpack("<I", archive[at + 42:at + 46])[0]
        entries.append((archive[at + 46:at + 46 + nlen], offset, csize, usize, crc))
        at += 46 + nlen + elen + clen
    return entries


def test_overlapping_zip_bomb_writes_no_more_than_one_kernel(qbtool, tmp_path):
    kernel = 1 << 20
    bomb, declared = overlap_bomb(40, kernel)
    archive = tmp_path / "bomb.zip"
    archive.write_bytes(bomb)
    # Every entry inflates to what it declares, with the right CRC: a reader
    # that checks no extents writes the whole declared total. Python's own
    # reader knows the shape.
    for name, offset, csize, usize, crc in central_entries(bomb):
        start = offset + 30 + len(name)
        out = zlib.decompressobj(-15).decompress(bomb[start:start + csize])
        assert len(out) == usize and zlib.crc32(out) == crc, name
    with zipfile.ZipFile(archive) as z, pytest.raises(zipfile.BadZipFile, match="Overlapped"):
        z.read("bomb000.bin")
    assert declared > 40 * kernel > 100 * len(bomb)
    r = qbtool.unzip(str(archive), str(tmp_path / "target"))
    assert set(left_out(r)) == {"bomb%03d.bin" % i for i in range(39)}
    got = tree(str(tmp_path / "target"))
    assert got == {"bomb039.bin": bytes(kernel)}


@pytest.mark.parametrize("name, why", [
    ("User Data/Log/update.log", "name refused: reserved folder"),
    ("User Data/config/config.ini", "name refused: reserved folder"),
    ("user data/new.txt", "name refused: reserved folder"),
    (".update/journal", "name refused: reserved folder"),
    ("CON.txt", "name refused: device name"),
    ("plugins/evil.dll", "a link or a file where the package has a directory"),
])
def test_update_run_leaves_the_reserved_folders_and_links_alone(app, release, tmp_path, name,
                                                                 why):
    outside = tmp_path / "outside"
    outside.mkdir()
    os.symlink(outside, os.path.join(app.path, "plugins"))
    app.write_config("[update]\r\n")
    release.publish(zip_of({"new.dll": b"new library", name: b"forged"}))
    # One entry that must not be written fails the whole package.
    assert run(app) == 0
    shown = "plugins" if name.startswith("plugins/") else name
    assert app.driver_lines()[-1] == "[update] Run Update...UNZIP PACKAGE FAILED: %s: %s" % (
        shown, why)
    assert not os.path.exists(os.path.join(app.path, "new.dll"))
    update_folder = os.path.join(app.path, ".update")
    assert not os.path.isdir(update_folder) or os.listdir(update_folder) == []
    assert not os.path.exists(os.path.join(app.path, "User Data", "new.txt"))
    assert os.listdir(outside) == []
    assert not any("forged" in l for l in app.log_lines())
    assert "lctime" not in app.config()["update"]
