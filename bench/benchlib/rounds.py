"""Interleaved rounds and honest tables.

    from bench.benchlib.rounds import ROUNDS, Report, interleaved, spread
    times = interleaved({"curl": lambda: run_curl(), "qbtool": ...})   # {name: [s]}
    report = Report("download of 256 MiB")
    report.table(["tool", "median s", "min s", "max s"],
                 [[name] + spread(t) for name, t in times.items()])
    report.overlap("digest", "unpack")          # steps that run side by side
    report.ratio("qbtool vs curl", median(times["qbtool"]) / median(times["curl"]), 1.3)
    sys.exit(report.finish())                   # 1 when a ratio missed its target

Every case runs once per round, all cases in each round, so that a busy
moment of the machine falls on all of them; a warm-up round comes first and
is not counted. ROUNDS is QB_BENCH_RUNS, default 7: the median of fewer
rounds moves with one outlier, and the report says so when it is set lower.
Each table line gives the median with the minimum and the maximum, and the
report starts with the load average, so a number taken on a busy machine
says so.
"""
import os
import statistics

MIN_ROUNDS = 7
ROUNDS = int(os.environ.get("QB_BENCH_RUNS", str(MIN_ROUNDS)))


def interleaved(cases, rounds=None, warm_up=True):
    """{name: callable() -> float} -> {name: [value of each round]}."""
    rounds = ROUNDS if rounds is None else rounds
    if warm_up:
        for run in cases.values():
            run()
    values = {name: [] for name in cases}
    for _ in range(rounds):
        for name, run in cases.items():
            values[name].append(run())
    return values


def median(values):
    return statistics.median(values)


def spread(values, fmt="%.3f"):
    """[median, min, max] of `values` as texts."""
    return [fmt % median(values), fmt % min(values), fmt % max(values)]


SPREAD_HEADER = ["median", "min", "max"]


def load_text():
    one, five, _ = os.getloadavg()
    return "load %.1f (1 min), %.1f (5 min) on %d cores" % (one, five, os.cpu_count() or 0)


class Report:
    """One benchmark's output: its title with the rounds and the load, its
    tables, the steps that overlap, and its ratios against their targets."""

    def __init__(self, title, rounds=None):
        self.rounds = ROUNDS if rounds is None else rounds
        self.missed = []
        print("%s: %d interleaved rounds, %s" % (title, self.rounds, load_text()), flush=True)
        if self.rounds < MIN_ROUNDS:
            print("!! only %d rounds (QB_BENCH_RUNS): a median of fewer than %d moves with "
                  "one outlier" % (self.rounds, MIN_ROUNDS))

    def table(self, header, rows):
        widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
        for row in [header] + rows:
            cells = [str(c).ljust(w) if i == 0 else str(c).rjust(w)
                     for i, (c, w) in enumerate(zip(row, widths))]
            print("  ".join(cells).rstrip())
        print(flush=True)

    def note(self, text):
        print(text, flush=True)

    def overlap(self, *steps):
        print("(%s run at the same time: their times overlap and do not add up)"
              % " and ".join(steps), flush=True)

    def ratio(self, label, value, target, unit="x"):
        """Prints `value` against `target` (the most it may be); a value
        beyond it is flagged and makes finish() return 1."""
        line = "%s: %.2f%s (target at most %.2f%s)" % (label, value, unit, target, unit)
        if value > target:
            self.missed.append(label)
            line = "!! " + line + ": BEYOND TARGET"
        print(line, flush=True)
        return value <= target

    def at_least(self, label, value, target, unit=""):
        """As ratio(), for a value that must reach `target`."""
        line = "%s: %.3g%s (target at least %.3g%s)" % (label, value, unit, target, unit)
        if value < target:
            self.missed.append(label)
            line = "!! " + line + ": BELOW TARGET"
        print(line, flush=True)
        return value >= target

    def finish(self):
        if self.missed:
            print("!! %d target(s) missed: %s" % (len(self.missed), ", ".join(self.missed)))
            return 1
        return 0
