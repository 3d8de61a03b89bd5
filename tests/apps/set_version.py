#!/usr/bin/python3
"""Gives a Windows executable new version numbers.

    set_version.py EXE A.B.C.D [-o OUT]

Patches the file version and the product version of the fixed part of the
version resource (VS_FIXEDFILEINFO, signature 0xFEEF04BD) inside the .rsrc
section, in place or into a copy OUT. Each number is 0 to 65535. The string
table of the resource is left as it is. Importable: set_version(path, text,
out=None).
"""
import argparse
import shutil
import struct
import sys

SIGNATURE = struct.pack("<I", 0xFEEF04BD)
STRUC_VERSION = 0x00010000


class VersionError(Exception):
    pass


def parse_version(text):
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and p.isascii() for p in parts):
        raise VersionError("version must be four numbers A.B.C.D, got %r" % text)
    numbers = [int(p) for p in parts]
    if any(n > 65535 for n in numbers):
        raise VersionError("each version number must be 0 to 65535, got %r" % text)
    return numbers


def _rsrc_range(data):
    """File offset and size of the .rsrc section of a PE image."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise VersionError("not a Windows executable (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise VersionError("not a PE image")
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    for i in range(sections):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0")
        raw_size, raw_offset = struct.unpack_from("<II", data, entry + 16)
        if name == b".rsrc":
            return raw_offset, raw_size
    raise VersionError("the executable has no resource section")


def set_version(path, text, out=None):
    major, minor, build, patch = parse_version(text)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    start, size = _rsrc_range(data)
    found = []
    at = data.find(SIGNATURE, start, start + size)
    while at != -1:
        if struct.unpack_from("<I", data, at + 4)[0] == STRUC_VERSION:
            found.append(at)
        at = data.find(SIGNATURE, at + 4, start + size)
    if len(found) != 1:
        raise VersionError("expected one version resource, found %d" % len(found))
    ms = (major << 16) | minor
    ls = (build << 16) | patch
    # dwFileVersionMS, dwFileVersionLS, dwProductVersionMS, dwProductVersionLS
    struct.pack_into("<IIII", data, found[0] + 8, ms, ls, ms, ls)
    target = out or path
    with open(target, "wb") as f:
        f.write(data)
    if out:
        shutil.copymode(path, out)
    return target


def main(argv):
    parser = argparse.ArgumentParser(description="Set the version numbers of a Windows exe.")
    parser.add_argument("exe")
    parser.add_argument("version", help="A.B.C.D, each 0 to 65535")
    parser.add_argument("-o", "--out", help="write a patched copy here instead")
    args = parser.parse_args(argv)
    try:
        set_version(args.exe, args.version, args.out)
    except (VersionError, OSError) as e:
        print("set_version: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
