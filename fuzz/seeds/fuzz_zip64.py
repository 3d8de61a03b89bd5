#!/usr/bin/python3
"""Writes the ZIP64 fuzzer's seeds into the directory given: archives of the
package tests' builders with ZIP64 records forced everywhere, behind a stub
too, and zipfile's 8-byte data descriptors."""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration"))

import test_package_archives  # noqa: E402


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        test_package_archives.write_zip64_seeds(out_dir, work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
