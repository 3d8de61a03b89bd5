#!/usr/bin/python3
"""Writes the ZIP64 fuzzer's seeds into the directory given: archives of the
package tests' builders with ZIP64 records forced everywhere, behind a stub
too, and zipfile's 8-byte data descriptors."""
import sys


from fuzz.seeds import fuzz_zip

if __name__ == "__main__":
    sys.exit(fuzz_zip.main(sys.argv[1], fuzz_zip.test_package_archives.write_zip64_seeds))
