#!/usr/bin/python3
"""SHA-256 of a large file: qbtool sha256 (what a signed build checks the
package with) against openssl dgst -sha256 and sha256sum, natively and the
Windows build under Wine. Prints wall-time medians and the ratio to the best
peer. Inputs and settings as in bench/package.py (QB_BENCH_DIR, QB_BENCH_RUNS,
QB_BENCH_MB, default 256 MiB).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package import MB, NATIVE, RUNS, WINDOWS, WORK, bench, make_big_file, table, wine  # noqa: E402


def main():
    os.makedirs(WORK, exist_ok=True)
    for exe in (NATIVE, WINDOWS):
        if not os.path.exists(exe):
            print("missing %s: run scripts/build" % exe)
            return 1
    big = os.path.join(WORK, "big-%dmb.bin" % MB)
    make_big_file(big, MB)
    print("runs per tool: %d (median), file: %d MiB" % (RUNS, MB))
    prefix = wine.WinePrefix()
    try:
        rows = {}
        rows["qbtool sha256"] = bench([NATIVE, "sha256", big])
        rows["openssl dgst -sha256"] = bench(["openssl", "dgst", "-sha256", big])
        rows["sha256sum"] = bench(["sha256sum", big])
        rows["qbtool.exe sha256 (Wine)"] = bench(
            [wine.WINE, WINDOWS, "sha256", prefix.windows_path(big)], env=prefix.env)
        table("SHA-256 of %d MiB" % MB, rows, ["openssl dgst -sha256", "sha256sum"])
    finally:
        prefix.close()
        wine.drop_template()
    return 0


if __name__ == "__main__":
    sys.exit(main())
