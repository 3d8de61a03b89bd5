#!/usr/bin/python3
"""Writes the ZIP fuzzer's seeds into the directory given: archives from the
package tests' own builders (Info-ZIP, bsdtar, zipfile to a pipe, a stub,
hand-made damage)."""
import os
import sys
import tempfile


from tests.integration import test_package_archives


def main(out_dir, write=test_package_archives.write_seed_corpus):
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        write(out_dir, work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
