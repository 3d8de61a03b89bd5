"""Archive builders for the package tests and the ZIP fuzzer's seeds.

Every archive is made at test time from small inputs by a real archiver
(Info-ZIP zip, bsdtar, Python's zipfile) or, for damage, by editing the
bytes of such an archive in code. Nothing binary is stored in the tree.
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


def make_source_tree(root):
    """A small tree: text, binary, empty, nested, read-only, odd names.

    Returns {relative path: bytes} of its files."""
    files = {
        "readme.txt": b"hello from the package\n" * 40,
        "bin/app.dll": bytes((i * 131 + (i >> 7)) & 0xFF for i in range(150000)),
        "bin/empty.dat": b"",
        "data/deep/nested/values.csv": b"".join(b"%d,%d\n" % (i, i * i) for i in range(3000)),
        "data/with space.txt": b"spaces in the name\n",
        "readonly.cfg": b"locked=yes\n",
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


def bsdtar_zip(src, out):
    out = os.path.abspath(out)
    _run(["bsdtar", "--format", "zip", "-cf", out, "."], cwd=src)
    return out


def python_zip_to_pipe(src, out):
    """zipfile writing into a pipe: it cannot seek back, so every entry gets
    a data descriptor (flag bit 3, zero CRC and sizes in the local header)."""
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
                    with open(path, "rb") as f:
                        z.writestr(info, f.read())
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
