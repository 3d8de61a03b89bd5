"""Archive builders for the package tests and the ZIP fuzzer's seeds.

Every archive is made at test time from small inputs by a real archiver
(Info-ZIP zip, bsdtar, Python's zipfile, 7-Zip) or, for damage and forced
ZIP64 records, by editing the bytes of such an archive in code. Nothing
binary is stored in the tree.
"""
import io
import os
import shutil
import struct
import subprocess
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REALWORLD = os.path.join(ROOT, "..", "shared", "corpus", "zip-realworld")
if not os.path.isdir(REALWORLD):
    REALWORLD = "/work/shared/corpus/zip-realworld"

# Even seconds: DOS times have a resolution of two seconds.
MTIME = 1700000000
OLD_MTIME = 1500000000


# Names of every script a package may carry: Latin with diacritics, CJK, and
# a character outside the Basic Multilingual Plane (a surrogate pair on
# Windows).
NON_ASCII_FILES = {
    "docs/Gr\u00f6\u00dfe \u00e9.txt": "Größe é\n".encode("utf-8"),
    "\u66f4\u65b0/\u66f4\u65b0\u8aac\u660e.txt": "更新说明\n".encode("utf-8"),
    "emoji \U0001f600.txt": b"outside the BMP\n",
}


def make_source_tree(root):
    """A small tree: text, binary, empty, nested, read-only, odd names,
    names in Latin, CJK and an emoji.

    Returns {relative path: bytes} of its files."""
    files = {
        "readme.txt": b"hello from the package\n" * 40,
        "bin/app.dll": bytes((i * 131 + (i >> 7)) & 0xFF for i in range(150000)),
        "bin/empty.dat": b"",
        "data/deep/nested/values.csv": b"".join(b"%d,%d\n" % (i, i * i) for i in range(3000)),
        "data/with space.txt": b"spaces in the name\n",
        "readonly.cfg": b"locked=yes\n",
        **NON_ASCII_FILES,
    }
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    os.makedirs(os.path.join(root, "empty-dir"), exist_ok=True)
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + dirnames:
            os.utime(os.path.join(dirpath, name), (MTIME, MTIME))
    os.utime(os.path.join(root, "readme.txt"), (OLD_MTIME, OLD_MTIME))
    os.chmod(os.path.join(root, "readonly.cfg"), 0o444)
    return files


def _run(args, cwd=None, stdin=None):
    env = dict(os.environ, TZ="UTC")  # DOS times are local: make local UTC
    subprocess.run(args, cwd=cwd, check=True, env=env, input=stdin,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def info_zip(src, out, *options, comment=None):
    """Info-ZIP zip over the whole tree (directory entries included)."""
    out = os.path.abspath(out)
    if os.path.exists(out):
        os.remove(out)
    args = ["zip", "-q", "-r", *options]
    if comment is not None:
        args.append("-z")
    _run(args + [out, "."], cwd=src, stdin=comment)
    return out


def info_zip_streamed(src, out):
    """Info-ZIP zip writing into a pipe, which it cannot seek back in: data
    descriptors behind the data."""
    out = os.path.abspath(out)
    with open(out, "wb") as sink:
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=sink)
        subprocess.run(["zip", "-q", "-r", "-", "."], cwd=src, check=True, stdout=cat.stdin,
                       env=dict(os.environ, TZ="UTC"))
        cat.stdin.close()
        assert cat.wait() == 0
    return out


def bsdtar_zip(src, out, *options):
    """bsdtar names every entry "./..." and flags the UTF-8 ones."""
    out = os.path.abspath(out)
    _run(["bsdtar", "--format", "zip", *options, "-cf", out, "."], cwd=src)
    return out


def bsdtar_zip_stored(src, out):
    return bsdtar_zip(src, out, "--options", "zip:compression=store")


def seven_zip(src, out):
    """7-Zip's "7z a -tzip" (Debian's 7zip package installs it as 7zz)."""
    out = os.path.abspath(out)
    if os.path.exists(out):
        os.remove(out)
    _run([shutil.which("7zz") or "7z", "a", "-tzip", "-bd", "-bso0", out, "."], cwd=src)
    return out


def _walk(src):
    """(entry name, path or None for a directory), directories first."""
    for dirpath, dirnames, filenames in sorted(os.walk(src)):
        dirnames.sort()
        rel = os.path.relpath(dirpath, src).replace(os.sep, "/")
        if rel != ".":
            yield rel + "/", None
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            yield os.path.relpath(path, src).replace(os.sep, "/"), path


def python_zip_seekable(src, out, force_zip64=False):
    """zipfile writing a file: sizes in the local headers, directory entries;
    with force_zip64 every file entry carries ZIP64 blocks."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, path in _walk(src):
            if path is None:
                z.writestr(zipfile.ZipInfo(name, date_time=(2023, 11, 14, 22, 13, 20)), b"")
                continue
            info = zipfile.ZipInfo(name, date_time=(2023, 11, 14, 22, 13, 20))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100644 << 16)
            with open(path, "rb") as f, z.open(info, "w", force_zip64=force_zip64) as dst:
                dst.write(f.read())
    return out


def force_zip64(data):
    """The archive with ZIP64 records wherever a writer may put them: every
    central header's sizes and offset and every local header's sizes marked
    and given in a ZIP64 block, and a ZIP64 end record and locator in front
    of the end record, whose values then all say "see ZIP64". As tools that
    always write ZIP64 do; the local headers must carry a ZIP64 block already
    (zipfile's force_zip64)."""
    data = bytearray(data)
    end = data.rindex(b"PK\x05\x06")
    _, _, count, _, size, offset, comment = struct.unpack_from("<HHHHIIH", data, end + 4)
    central, at = b"", offset
    for _ in range(count):
        fixed = bytes(data[at:at + 46])
        compressed, uncompressed = struct.unpack_from("<II", fixed, 20)
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", fixed, 28)
        local = struct.unpack_from("<I", fixed, 42)[0]
        name = bytes(data[at + 46:at + 46 + name_length])
        extra = bytes(data[at + 46 + name_length:at + 46 + name_length + extra_length])
        rest = bytes(data[at + 46 + name_length + extra_length:
                          at + 46 + name_length + extra_length + comment_length])
        block = struct.pack("<HHQQQ", 1, 24, uncompressed, compressed, local)
        fixed = bytearray(fixed)
        struct.pack_into("<H", fixed, 6, 45)
        struct.pack_into("<II", fixed, 20, 0xFFFFFFFF, 0xFFFFFFFF)
        struct.pack_into("<H", fixed, 30, len(block) + len(extra))
        struct.pack_into("<I", fixed, 42, 0xFFFFFFFF)
        central += bytes(fixed) + name + block + extra + rest
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        block_at = local + 30 + local_name
        if local_extra >= 20 and struct.unpack_from("<H", data, block_at)[0] == 1:
            struct.pack_into("<II", data, local + 18, 0xFFFFFFFF, 0xFFFFFFFF)
        at += 46 + name_length + extra_length + comment_length
    record = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, count, count,
                         len(central), offset)
    locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, offset + len(central), 1)
    end_record = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0xFFFF, 0xFFFF,
                             0xFFFFFFFF, 0xFFFFFFFF, comment)
    return bytes(data[:offset]) + central + record + locator + end_record + bytes(data[end + 22:])


def zip64_forced(src, out):
    """ZIP64 everywhere a writer may put it: blocks in the local and central
    headers of every file and the ZIP64 end record."""
    python_zip_seekable(src, out, force_zip64=True)
    with open(out, "rb") as f:
        data = force_zip64(f.read())
    with open(out, "wb") as f:
        f.write(data)
    return out


def python_zip_to_pipe(src, out, force_zip64=False):
    """zipfile writing into a pipe: it cannot seek back, so every entry gets
    a data descriptor (flag bit 3, zero CRC and sizes in the local header);
    with force_zip64 the descriptors have 8-byte sizes."""
    with open(out, "wb") as sink:
        proc = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=sink)
        with zipfile.ZipFile(proc.stdin, "w", zipfile.ZIP_DEFLATED) as z:
            for dirpath, dirnames, filenames in sorted(os.walk(src)):
                for name in sorted(filenames):
                    path = os.path.join(dirpath, name)
                    rel = os.path.relpath(path, src).replace(os.sep, "/")
                    info = zipfile.ZipInfo(rel, date_time=(2023, 11, 14, 22, 13, 20))
                    info.compress_type = zipfile.ZIP_DEFLATED
                    info.external_attr = (0o100644 << 16)
                    with open(path, "rb") as f, \
                            z.open(info, "w", force_zip64=force_zip64) as dst:
                        dst.write(f.read())
        proc.stdin.close()
        proc.wait()
    return out


def with_stub(archive, out, stub=b"MZ" + b"\x90" * 3000):
    with open(archive, "rb") as f, open(out, "wb") as o:
        o.write(stub + f.read())
    return out


def zip_bytes(entries, **kw):
    """An in-memory archive from (name, bytes[, compress_type]) tuples."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", **kw) as z:
        for e in entries:
            info = zipfile.ZipInfo(e[0], date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = e[2] if len(e) > 2 else zipfile.ZIP_DEFLATED
            info.external_attr = (0o100644 << 16)
            z.writestr(info, e[1])
    return buf.getvalue()


def find_central(data, index=0):
    """Offset of the index-th central header."""
    at = -1
    for _ in range(index + 1):
        at = data.index(b"PK\x01\x02", at + 1)
    return at


def damaged(kind):
    """Hand-made damage on an otherwise good three-entry archive."""
    good = zip_bytes([("first.txt", b"first entry\n" * 50),
                      ("second.txt", b"second entry\n" * 50),
                      ("third.txt", b"third entry\n" * 50)])
    data = bytearray(good)
    if kind == "central-signature":        # second central header
        at = find_central(data, 1)
        data[at + 3] = 0x09
    elif kind == "local-contradicts":      # second entry's local CRC
        at = data.index(b"PK\x03\x04", 1)
        data[at + 14] ^= 0xFF
    elif kind == "crc-mismatch":           # CRC in both headers
        at = find_central(data, 1)
        data[at + 16] ^= 0xFF
        local = data.index(b"PK\x03\x04", 1)
        data[local + 14] ^= 0xFF
    elif kind == "cut-data":               # second entry's data cut short
        at = find_central(data, 1)
        size = struct.unpack_from("<I", data, at + 20)[0]
        struct.pack_into("<I", data, at + 20, size // 2)
        local = data.index(b"PK\x03\x04", 1)
        struct.pack_into("<I", data, local + 18, size // 2)
    elif kind == "empty":
        return b"PK\x05\x06" + b"\0" * 18
    elif kind == "hidden-end":
        return good[:-2] + struct.pack("<H", 65535) + b"c" * 65535
    else:
        raise ValueError(kind)
    return bytes(data)


DAMAGE_KINDS = ["central-signature", "local-contradicts", "crc-mismatch", "cut-data",
                "empty", "hidden-end"]


def write_seed_corpus(out_dir, work_dir):
    """Small archives of every builder, for the fuzzer."""
    src = os.path.join(work_dir, "src")
    os.makedirs(src, exist_ok=True)
    with open(os.path.join(src, "a.txt"), "wb") as f:
        f.write(b"seed text\n" * 20)
    os.makedirs(os.path.join(src, "d"), exist_ok=True)
    with open(os.path.join(src, "d", "b.bin"), "wb") as f:
        f.write(bytes(range(256)) * 2)
    made = {
        "infozip.zip": info_zip(src, os.path.join(work_dir, "1.zip")),
        "infozip-x-stored.zip": info_zip(src, os.path.join(work_dir, "2.zip"), "-X", "-0"),
        "pipe.zip": python_zip_to_pipe(src, os.path.join(work_dir, "3.zip")),
    }
    if shutil.which("bsdtar"):
        made["bsdtar.zip"] = bsdtar_zip(src, os.path.join(work_dir, "4.zip"))
    for name, path in made.items():
        shutil.copy(path, os.path.join(out_dir, name))
    with_stub(made["infozip.zip"], os.path.join(out_dir, "stub.zip"), b"stub" * 16)
    # Real-world archives of other writers, used from where they live.
    corpus = REALWORLD
    if os.path.isdir(corpus):
        for name in sorted(os.listdir(corpus)):
            if name.endswith(".zip"):
                shutil.copy(os.path.join(corpus, name), os.path.join(out_dir, "rw-" + name))
    for kind in DAMAGE_KINDS:
        if kind == "hidden-end":
            continue  # 64 KiB, too big to be a useful seed
        with open(os.path.join(out_dir, "damaged-%s.zip" % kind), "wb") as f:
            f.write(damaged(kind))


def write_zip64_seeds(out_dir, work_dir):
    """Small archives with ZIP64 records, for the ZIP64 fuzzer."""
    src = os.path.join(work_dir, "src")
    os.makedirs(os.path.join(src, "d"), exist_ok=True)
    with open(os.path.join(src, "a.txt"), "wb") as f:
        f.write(b"seed text\n" * 20)
    with open(os.path.join(src, "d", "\u66f4.bin"), "wb") as f:
        f.write(bytes(range(256)) * 2)
    forced = zip64_forced(src, os.path.join(out_dir, "forced.zip"))
    with_stub(forced, os.path.join(out_dir, "forced-stub.zip"), b"stub" * 16)
    python_zip_to_pipe(src, os.path.join(out_dir, "pipe-descriptor64.zip"), force_zip64=True)
