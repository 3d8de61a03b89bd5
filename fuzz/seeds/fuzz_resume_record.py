#!/usr/bin/python3
"""Seeds for fuzz_resume_record: good records of one to ten blocks behind a
little file data, with the resource size in front."""
import os
import struct
import sys

# The record's marker: 53 characters, stored as UTF-16LE.
MARKER = "56656C6D6F726961-86C36F73-2C25-4a7d-91EA-F5581018A42D".encode("utf-16-le")


def main(out):
    size = 1 << 20
    for n in range(1, 11):
        step = size // n
        blocks = b""
        for i in range(n):
            first, last = i * step, (size - 1 if i == n - 1 else (i + 1) * step - 1)
            blocks += struct.pack("<iiqqq", 0, 0, first, last, (last - first) // 3)
        record = struct.pack("<I", n) + blocks + struct.pack("<I", 4 + 32 * n) + MARKER
        with open(os.path.join(out, "record%02d" % n), "wb") as f:
            f.write(struct.pack("<q", size) + b"\0" * 64 + record)


if __name__ == "__main__":
    main(sys.argv[1])
