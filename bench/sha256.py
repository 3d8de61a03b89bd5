#!/usr/bin/python3
"""SHA-256 of a large file: qbtool sha256 (what a signed build checks the
package with) against openssl dgst -sha256 and sha256sum, natively and the
Windows build under Wine. Prints the wall time's median, minimum and maximum
over interleaved rounds and the ratio to the best peer; qbtool.exe under
Wine against sha256sum is flagged beyond 1.3x. Inputs and settings as in
bench/package.py (QB_BENCH_DIR, QB_BENCH_RUNS, QB_BENCH_MB, default 256 MiB).
"""
import os
import sys

from bench.benchlib import rounds
from bench.package import MB, NATIVE, WINDOWS, WORK, interleaved, make_big_file, ratio, table, wine

TARGET = 1.3  # qbtool.exe sha256 under Wine against sha256sum


def main():
    os.makedirs(WORK, exist_ok=True)
    for exe in (NATIVE, WINDOWS):
        if not os.path.exists(exe):
            print("missing %s: run scripts/build" % exe)
            return 1
    big = os.path.join(WORK, "big-%dmb.bin" % MB)
    make_big_file(big, MB)
    report = rounds.Report("SHA-256 of %d MiB" % MB)
    prefix = wine.WinePrefix()
    try:
        rows = interleaved({
            "qbtool sha256": ([NATIVE, "sha256", big], None, None),
            "openssl dgst -sha256": (["openssl", "dgst", "-sha256", big], None, None),
            "sha256sum": (["sha256sum", big], None, None),
            "qbtool.exe sha256 (Wine)": ([wine.WINE, WINDOWS, "sha256", prefix.windows_path(big)],
                                         prefix.env, None),
        })
        table(report, "SHA-256 of %d MiB" % MB, rows, ["openssl dgst -sha256", "sha256sum"])
        report.ratio("qbtool.exe sha256 (Wine) / sha256sum",
                     ratio(rows, "qbtool.exe sha256 (Wine)", "sha256sum"), TARGET)
    finally:
        prefix.close()
        wine.drop_template()
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
