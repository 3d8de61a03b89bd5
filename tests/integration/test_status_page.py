"""The status page of tools/update_server (--status): a server fed with a
generated query log, /status.json checked number by number against the
log, /status loaded in headless Chromium (its tables and chart labels read
from the browser's DOM, a screenshot taken), the log read as it grows,
is replaced or holds damaged lines."""
import datetime
import html.parser
import json
import os
import random
import signal
import struct
import subprocess
import time
import urllib.error
import urllib.request
import zlib

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.harness import chromium  # noqa: E402
import status_page  # noqa: E402
import status_read  # noqa: E402
from tests.harness.query_log import MISSING, QueryLog, iso  # noqa: E402
from store_rig import Server, free_port, nginx_arguments, nginx_log, start_nginx  # noqa: E402
from store_rig import store  # noqa: E402,F401 (fixture)
from test_signed_release import release_keys  # noqa: E402,F401 (fixture)

PYTHON = "/usr/bin/python3"
SERVER = os.path.join(ROOT, "tools", "update_server")
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))
DAY = 86400.0
WINDOWS = (1, 7, 30)
RELEASE_ANSWERS = ("update", "delta", "current", "held")
ANSWERS = ("update", "delta", "current", "held", "empty")
SHOWN = 12  # versions listed one by one; the rest are "other"


# The generated log -------------------------------------------------------

class Scenario:
    """Three channels of released software seen by a few hundred machines
    over 40 days, with what a real log also holds: queries without a machine
    id or with a version that is none, channels the server never had, lines
    that are not JSON, lines a moment out of order, package downloads whole,
    in part, refused and by HEAD. "home" is logged in the older form
    (no "rollout", no "package"), "beta" and "gamma" with them."""

    def __init__(self, now, seed=15):
        self.now = now
        self.rng = random.Random(seed)
        self.log = QueryLog()
        self.events = []  # (t, writer) put in time order by write()
        self.machine_serial = 0

    def time_at(self, lo_days, hi_days):
        """A time lo..hi days ago, never within ten minutes of the start of
        a window, so that the seconds between making the log and asking the
        server cannot move a line across one."""
        while True:
            age = self.rng.uniform(lo_days, hi_days) * DAY
            if all(abs(age - d * DAY) > 600 for d in WINDOWS):
                return self.now - age

    def machine(self):
        self.machine_serial += 1
        return "%050X" % (0xC0FFEE * 1000 + self.machine_serial)

    def query(self, t, *args, **kw):
        self.events.append((t, lambda: self.log.query(t, *args, **kw)))

    def file(self, t, *args, **kw):
        self.events.append((t, lambda: self.log.file(t, *args, **kw)))

    def build(self):
        rng = self.rng
        first_release = self.now - 39 * DAY
        # Before the first release, "home" is a channel without one.
        for _ in range(3):
            self.query(first_release - rng.uniform(1, 3600), "home", self.machine(), "1.0.0.0",
                       "empty", None)
        # home: 14 versions, the newest 1.2.0.0; distinct 30-day counts.
        versions = ["1.2.0.0", "1.1.0.0"] + ["1.0.%d.0" % k for k in range(11, -1, -1)]
        for i, version in enumerate(versions):
            for _ in range(2 * (len(versions) - i) + 1):
                self.home_machine(version, self.time_at(0, 30))
        for _ in range(12):  # seen only before the largest window
            self.home_machine(rng.choice(versions), self.time_at(31, 33))
        for version in ("1.02.0.0", "abc", None, "65536.0.0.0"):
            self.home_machine(version, self.time_at(0, 30))
        for machine in (None, "unknown", "X" * 100, ""):
            self.query(self.time_at(0, 30), "home", machine, "1.0.0.0", "update", "1.2.0.0")
        for n in range(30):
            self.file(self.time_at(0, 35), "/home/1.2.0.0/quorbin-1.2.0.0.zip", 200, 5000 + n)
        for n in range(5):
            self.file(self.time_at(0, 35), "/home/1.2.0.0/quorbin-1.2.0.0.zip", 206, 100 + n)
        for status, path in ((404, "/home/1.3.0.0/quorbin-1.3.0.0.zip"),
                             (416, "/home/1.2.0.0/quorbin-1.2.0.0.zip"),
                             (200, "/home/1.2.0.0/manifest.ini"), (200, "/home/latest.ini")):
            self.file(self.time_at(0, 30), path, status, 777)
        self.file(self.time_at(0, 30), "/home/1.2.0.0/quorbin-1.2.0.0.zip", 200, 0, method="HEAD")

        # beta: delta packages and a staged rollout, 25 % then 50 %.
        for _ in range(40):
            t = self.time_at(0, 30)
            version = rng.choice(["2.0.0.0", "1.9.0.0", "1.9.0.0", "1.8.0.0"])
            rollout = 25 if t < self.now - 3 * DAY else 50
            if version == "2.0.0.0":
                answer, served, package = "current", "2.0.0.0", None
            elif version == "1.8.0.0":
                answer, served, package = "update", "2.0.0.0", "full"
            elif rng.random() < 0.6:
                answer, served, package = "delta", "2.0.0.0", "delta"
            else:  # outside the rollout: the release before
                answer, served, package = "current", "1.9.0.0", None
            self.query(t, "beta", self.machine(), version, answer, served, rollout=rollout,
                       package=package, expires=int(self.now + 20 * DAY))
        self.query(self.now - 120, "beta", self.machine(), "1.9.0.0", "delta", "2.0.0.0",
                   rollout=50, package="delta", expires=int(self.now + 20 * DAY))
        for n in range(12):
            self.file(self.time_at(0, 30), "/beta/2.0.0.0/quorbin-2.0.0.0.zip", 200, 90000 + n,
                      package="full")
            self.file(self.time_at(0, 30), "/beta/2.0.0.0/delta-1.9.0.0.bin", 200, 700 + n,
                      package="delta")
        self.file(self.time_at(0, 30), "/beta/2.0.0.0/manifest.ini", 200, 90, package=None)

        # gamma: released to everyone, signed, and its manifest expired
        # four days ago: frozen. An unsigned answer came before.
        self.query(self.now - 10 * DAY - 600, "gamma", self.machine(), "3.0.0.0", "current",
                   "3.0.0.0", rollout=100, package=None, expires=None)
        for _ in range(6):
            self.query(self.time_at(0, 10), "gamma", self.machine(), "3.0.0.0", "current",
                       "3.0.0.0", rollout=100, package=None, expires=int(self.now - 4 * DAY))

        # Channels the server never had a release for.
        for channel in ("nochan", "<script>alert(1)</script>", "../etc", "a" * 70):
            for _ in range(3):
                self.query(self.time_at(0, 30), channel, self.machine(), "1.0.0.0", "empty",
                           None)
        return self

    def home_machine(self, version, last_seen):
        m = self.machine()
        # Earlier queries with an older version: the latest one counts.
        for _ in range(self.rng.randrange(3)):
            self.query(last_seen - self.rng.uniform(60, 5 * DAY), "home", m, "1.0.0.0",
                       "update", "1.2.0.0")
        answer = "current" if version == "1.2.0.0" else "update"
        self.query(last_seen, "home", m, version, answer, "1.2.0.0")

    def write(self, path):
        self.events.sort(key=lambda e: e[0])
        # Two lines a moment out of order, as two server threads may write them.
        k = len(self.events) // 2
        self.events[k], self.events[k + 1] = self.events[k + 1], self.events[k]
        for _, writer in self.events:
            writer()
        for text in ("not json", "[1, 2]", '{"kind": "query"}',
                     '{"kind": "query", "time": "yesterday", "channel": "home"}',
                     '{"kind": "query", "time": "%s"} trailing' % datetime.datetime.now(
                         datetime.timezone.utc).isoformat()):
            self.log.raw(text)
        self.log.write(path)


# What the log must give, counted here the plain way ------------------------

def version_numbers(text):
    if not isinstance(text, str) or text.count(".") != 3:
        return None
    parts = text.split(".")
    if not all(p.isdigit() and (p == "0" or not p.startswith("0")) and int(p) <= 65535
               for p in parts):
        return None
    return tuple(int(p) for p in parts)


def plain_channel(name):
    allowed = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-")
    return (isinstance(name, str) and 0 < len(name) <= 64 and not name.startswith(".")
            and set(name) <= allowed)


def parse_iso(text):
    return datetime.datetime.fromisoformat(text).timestamp()


def expected(events, now):
    """The status summary's channels and other-channel counts for the
    events of a QueryLog, as of `now`."""
    starts = {str(d): now - d * DAY for d in WINDOWS}
    tracked, other_times = {}, []
    for kind, e in events:
        if kind == "raw":
            continue
        t = parse_iso(e["time"])
        if kind == "query":
            c = e["channel"]
            if c not in tracked and e["answer"] in RELEASE_ANSWERS and plain_channel(c):
                tracked[c] = {"queries": [], "files": []}
            if c in tracked:
                tracked[c]["queries"].append((t, e))
            else:
                other_times.append(t)
        else:
            c = e["path"].split("/")[1]
            if c in tracked:
                tracked[c]["files"].append((t, e))

    def windows(times):
        out = {w: sum(1 for t in times if t >= s) for w, s in starts.items()}
        out["all"] = len(times)
        return out

    def sums(pairs):
        out = {w: sum(n for t, n in pairs if t >= s) for w, s in starts.items()}
        out["all"] = sum(n for _, n in pairs)
        return out

    result = {}
    for name, lines in tracked.items():
        latest = {}
        unidentified = []
        for t, e in lines["queries"]:
            m = e["query"].get("m")
            if not m or m == "unknown" or len(m) > 64:
                unidentified.append(t)
            elif m not in latest or t >= latest[m][0]:
                numbers = version_numbers(e["query"].get("v"))
                latest[m] = (t, ".".join(map(str, numbers)) if numbers else "invalid")
        raw = {w: {} for w in starts}
        for t, v in latest.values():
            for w, s in starts.items():
                if t >= s:
                    raw[w][v] = raw[w].get(v, 0) + 1
        valid = sorted((v for v in raw["30"] if v != "invalid"), key=lambda v: -raw["30"][v])
        shown = sorted(valid[:SHOWN], key=version_numbers, reverse=True)
        shown += ["other"] if len(valid) > SHOWN else []
        shown += ["invalid"] if "invalid" in raw["30"] else []
        clients = {}
        for w in starts:
            clients[w] = {v: 0 for v in shown}
            for v, n in raw[w].items():
                key = v if v in shown else "other"
                clients[w][key] += n
        served = [version_numbers(e["served_version"]) for _, e in lines["queries"]
                  if e["answer"] in RELEASE_ANSWERS and e["served_version"]]
        newest = ".".join(map(str, max(served))) if served else None
        totals = {w: sum(raw[w].values()) for w in starts}
        rollout_lines = sorted((t, e["rollout"]) for t, e in lines["queries"] if "rollout" in e)
        rollout = rollout_lines[-1][1] if rollout_lines else None
        expiring = sorted(((t, e["expires"]) for t, e in lines["queries"] if "expires" in e),
                          key=lambda p: p[0])
        latest_expires = expiring[-1][1] if expiring else None
        today = int(now // DAY) * DAY
        daily = []
        for back in range(29, -1, -1):
            start = today - back * DAY
            day = {"date": datetime.datetime.fromtimestamp(start, datetime.timezone.utc)
                   .date().isoformat()}
            for a in ("update", "delta"):
                day[a] = sum(1 for t, e in lines["queries"]
                             if e["answer"] == a and start <= t < start + DAY)
            daily.append(day)
        package_bytes = {"full": [], "delta": []}
        for t, e in lines["files"]:
            kind = e.get("package", "full" if e["path"].endswith(".zip") else None)
            if e["status"] in (200, 206) and e.get("length", 0) > 0 and kind in package_bytes:
                package_bytes[kind].append((t, e["length"]))
        result[name] = {
            "clients": clients,
            "clients_total": totals,
            "unidentified_queries": windows(unidentified),
            "answers": {a: windows([t for t, e in lines["queries"] if e["answer"] == a])
                        for a in ANSWERS},
            "daily_update_answers": daily,
            "rollout": {
                "newest_version": newest,
                "target_percent": 100 if rollout is None else rollout,
                "staged": rollout is not None and rollout < 100,
                "logged": bool(rollout_lines),
                "share_on_newest": {w: (round(raw[w].get(newest, 0) / totals[w], 4)
                                        if totals[w] else None) for w in starts},
            },
            "package_bytes": {k: sums(v) for k, v in package_bytes.items()},
            "signed": {
                "expires": None if latest_expires is None else iso(latest_expires),
                "frozen": latest_expires is not None and latest_expires < now,
                "expired_answers": windows([t for t, x in expiring if x is not None and x < t]),
            },
        }
    return result, windows(other_times)


# The server and the browser -----------------------------------------------

class StatusServer:
    """tools/update_server --status on log_path; with read_only, the page
    alone (no --store), which writes nothing to the log."""

    def __init__(self, tmp_path, log_path, read_only=False):
        store = tmp_path / "store"
        store.mkdir(exist_ok=True)
        port_file = tmp_path / ("port-%d" % id(self))
        self.log_path = log_path
        where = [] if read_only else ["--store", str(store)]
        self.proc = subprocess.Popen([PYTHON, SERVER, *where, "--log",
                                      str(log_path), "--status", "--port-file", str(port_file)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        end = time.monotonic() + 20
        while not port_file.exists():
            assert self.proc.poll() is None, self.proc.stderr.read()
            assert time.monotonic() < end, "server did not start"
            time.sleep(0.02)
        self.base = "http://127.0.0.1:%d" % int(port_file.read_text())

    def get(self, path):
        with NO_PROXY.open(self.base + path, timeout=60) as r:
            return r.status, r.headers.get("Content-Type"), r.read()

    def summary(self):
        status, content_type, body = self.get("/status.json")
        assert status == 200 and content_type == "application/json"
        return json.loads(body)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        assert self.proc.wait(timeout=15) == 0


def complete_lines(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


class Tables(html.parser.HTMLParser):
    """The tables of a page by (class, data-channel), as rows of cell texts,
    and the <title> texts of the SVG shapes by (chart class, data-channel)."""

    def __init__(self):
        super().__init__()
        self.tables, self.chart_titles, self.tags = {}, {}, {}
        self.table = self.row = self.cell = self.chart = None
        self.shape = False
        self.title = None
        self.text = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags[tag] = self.tags.get(tag, 0) + 1
        if tag == "table":
            self.table = self.tables.setdefault((a.get("class"), a.get("data-channel")), [])
        elif tag == "tr" and self.table is not None:
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []
        elif tag == "svg":
            self.chart = self.chart_titles.setdefault((a.get("class"), a.get("data-channel")), [])
        elif tag in ("rect", "circle") and self.chart is not None:
            self.shape = True
        elif tag == "title" and self.shape:
            self.title = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.row.append("".join(self.cell).strip())
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.table.append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None
        elif tag == "title" and self.title is not None:
            self.chart.append("".join(self.title))
            self.title = None
        elif tag in ("rect", "circle"):
            self.shape = False
        elif tag == "svg":
            self.chart = None

    def handle_data(self, data):
        for part in (self.cell, self.title):
            if part is not None:
                part.append(data)
        self.text.append(data)


def read_page(dom):
    page = Tables()
    page.feed(dom)
    return page


def rows_by_name(table):
    """{first cell: [other cells]} of the body rows (the header row skipped)."""
    return {row[0]: row[1:] for row in table[1:]}


def png_image(path):
    """(width, height, bit depth, colour type, the image data inflated)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    idat, pos = b"", 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    return width, height, depth, colour, zlib.decompress(idat)


def png_size_and_colours(path):
    width, height, _, _, raw = png_image(path)
    return width, height, len(set(raw))


def png_rows(path):
    """(width, bytes per pixel, [row of pixel bytes]) of an 8-bit RGB or RGBA
    PNG, its filters undone."""
    width, height, depth, colour, raw = png_image(path)
    assert depth == 8 and colour in (2, 6), (depth, colour)
    bpp = 3 if colour == 2 else 4
    stride, rows = width * bpp, []
    previous = bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up, corner = previous[i], previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return width, bpp, rows


def has_solid_square(png, colour, side=8):
    """Whether the picture holds a side x side square of exactly `colour`
    ("#rrggbb"): a legend key does, a line two pixels wide does not."""
    width, bpp, rows = png
    want = bytes.fromhex(colour[1:])
    run_up = [0] * width  # rows above, this one included, where each pixel is the colour
    for row in rows:
        across = 0
        for x in range(width):
            same = row[x * bpp:x * bpp + 3] == want
            run_up[x] = run_up[x] + 1 if same else 0
            across = across + 1 if run_up[x] >= side else 0
            if across >= side:
                return True
    return False


@pytest.fixture
def scenario_log(tmp_path):
    scenario = Scenario(time.time()).build()
    path = tmp_path / "queries.jsonl"
    scenario.write(path)
    return scenario, path


def test_status_json_counts_what_the_log_holds(tmp_path, scenario_log):
    scenario, path = scenario_log
    lines_before = complete_lines(path)
    server = StatusServer(tmp_path, path)
    try:
        summary = server.summary()
        channels, other = expected(scenario.log.events, parse_iso(summary["now"]))
        assert summary["channels"] == channels
        assert summary["other_channels_queries"] == other
        assert summary["log"]["lines"] == lines_before
        assert summary["log"]["unreadable_lines"] == 5
        assert summary["log"]["reads_from_start"] == 1
        # The scenario's own landmarks, so that the generator cannot drift
        # into a log where the checks above prove little.
        home = summary["channels"]["home"]
        assert list(home["clients"]["30"])[:2] == ["1.2.0.0", "1.1.0.0"]
        assert home["clients"]["30"]["other"] == 5 + 3 and home["clients"]["30"]["invalid"] == 4
        assert home["unidentified_queries"]["all"] == 4
        assert summary["channels"]["beta"]["rollout"]["target_percent"] == 50
        assert summary["channels"]["gamma"]["rollout"] == {
            "newest_version": "3.0.0.0", "target_percent": 100, "staged": False,
            "logged": True, "share_on_newest": {"1": 1.0 if channels["gamma"]["clients_total"]["1"]
                                                else None, "7": 1.0, "30": 1.0}}
        assert set(summary["channels"]) == {"home", "beta", "gamma"}
        assert other["all"] == 3 + 12

        # More lines: read on from where it was.
        more = QueryLog()
        now = time.time()
        more.query(now - 5, "beta", "E" * 50, "1.9.0.0", "delta", "2.0.0.0", rollout=75,
                   package="delta")
        more.file(now - 4, "/beta/2.0.0.0/delta-1.9.0.0.bin", 200, 4321, package="delta")
        more.query(now - 3, "home", "D" * 50, "1.2.0.0", "current", "1.2.0.0")
        more.write(path, mode="a")
        lines_now = complete_lines(path)
        summary = server.summary()
        assert summary["log"]["reads_from_start"] == 1
        assert summary["log"]["lines"] == lines_now
        events = scenario.log.events + more.events
        channels, other = expected(events, parse_iso(summary["now"]))
        assert summary["channels"] == channels
        assert summary["channels"]["beta"]["rollout"]["target_percent"] == 75

        # A rotated log is read from its start.
        fresh = QueryLog()
        fresh.query(time.time() - 2, "gamma", "C" * 50, "3.0.0.0", "current", "3.0.0.0")
        fresh.write(str(path) + ".new")
        os.replace(str(path) + ".new", path)
        summary = server.summary()
        assert summary["log"]["reads_from_start"] == 2
        channels, other = expected(fresh.events, parse_iso(summary["now"]))
        assert summary["channels"] == channels and set(channels) == {"gamma"}
    finally:
        server.stop()


def test_status_page_in_a_real_browser(tmp_path, scenario_log):
    scenario, path = scenario_log
    server = StatusServer(tmp_path, path)
    try:
        status, content_type, body = server.get("/status")
        assert status == 200 and content_type == "text/html; charset=utf-8"
        shot = str(tmp_path / "status.png")
        chromium.screenshot(server.base + "/status", shot, str(tmp_path), height=4200)
        dom = chromium.dump_dom(server.base + "/status", str(tmp_path))
    finally:
        server.stop()
    page = read_page(dom)
    assert page.tags.get("script", 0) == 0  # nothing on it needs a script
    assert "alert(1)" not in dom

    now = parse_iso(dom.split('As of <time datetime="', 1)[1].split('"', 1)[0])
    channels, other = expected(scenario.log.events, now)
    windows = [str(d) for d in WINDOWS]
    for name, s in channels.items():
        clients = rows_by_name(page.tables[("clients", name)])
        for version, n in s["clients"]["30"].items():
            assert clients[version] == [str(s["clients"][w][version]) for w in windows], version
        assert clients["all clients"] == [str(s["clients_total"][w]) for w in windows]
        assert clients["queries without a machine id"] == \
            [str(s["unidentified_queries"][w]) for w in windows]
        answers = rows_by_name(page.tables[("answers", name)])
        for answer, counts in s["answers"].items():
            assert answers[answer] == [str(counts[w]) for w in windows + ["all"]]
        sent = rows_by_name(page.tables[("bytes", name)])
        for package, sums in s["package_bytes"].items():
            assert [c.split(" ")[0] for c in sent[package]] == \
                [str(sums[w]) for w in windows + ["all"]]
        share = rows_by_name(page.tables[("rollout", name)])["share"]
        assert share == ["-" if s["rollout"]["share_on_newest"][w] is None else
                         "%.1f %%" % (s["rollout"]["share_on_newest"][w] * 100) for w in windows]
        # The bars and the points of the charts carry the same numbers.
        assert page.chart_titles[("versions-chart", name)] == \
            ["%s: %d" % vn for vn in s["clients"]["30"].items()]
        points = page.chart_titles[("daily-chart", name)]
        full = ["%s: %d full updates" % (d["date"], d["update"])
                for d in s["daily_update_answers"]]
        delta = ["%s: %d delta updates" % (d["date"], d["delta"])
                 for d in s["daily_update_answers"]]
        assert points == (full + delta if any(d["delta"] for d in s["daily_update_answers"])
                          else full)
        signed = rows_by_name(page.tables[("signed", name)])
        assert signed["answers with an expired manifest"] == \
            [str(s["signed"]["expired_answers"][w]) for w in windows + ["all"]]
    assert "Newest release served: 2.0.0.0; target: 50 %." in "".join(page.text)
    # The frozen channel says so and what the updaters log; the others not.
    assert channels["gamma"]["signed"]["frozen"] and not channels["beta"]["signed"]["frozen"]
    assert dom.count('class="freeze"') == 1
    freeze = dom.split('<p class="freeze" data-channel="gamma">', 1)[1].split("</p>", 1)[0]
    assert "NO FRESH SIGNED ANSWER SINCE" in freeze and "MANIFEST EXPIRED" in freeze
    assert channels["gamma"]["signed"]["expires"][:19].replace("T", " ") in freeze
    assert '<p class="note" data-channel="beta">The manifest this channel answers with is ' \
        "valid until" in dom
    assert rows_by_name(page.tables[("other", "")])["queries"] == \
        [str(other[w]) for w in windows + ["all"]]

    width, height, colours = png_size_and_colours(shot)
    assert (width, height) == (1280, 4200)
    assert colours > 20  # text, table lines, bars and lines, not a blank page
    # The daily chart's legend shows the colours of its lines (the
    # stylesheet's text colour once hid them): a chart with both lines, with
    # the page's own stylesheet, shot on its own to keep the picture small.
    style = dom.split("<style>", 1)[1].split("</style>", 1)[0]
    chart = next(c for c in dom.split('<svg class="daily-chart"')[1:] if "line-delta" in c)
    chart = '<svg class="daily-chart"' + chart.split("</svg>", 1)[0] + "</svg>"
    alone = tmp_path / "legend.html"
    alone.write_text("<!DOCTYPE html><html><head><style>%s</style></head><body>%s</body></html>"
                     % (style, chart))
    chromium.screenshot("file://%s" % alone, str(tmp_path / "legend.png"), str(tmp_path),
                        width=640, height=260)
    png = png_rows(str(tmp_path / "legend.png"))
    for key in ("update", "delta"):
        colour = chart.split('class="line-%s" fill="none" stroke="' % key, 1)[1][:7]
        assert has_solid_square(png, colour), (key, colour)
    # The freeze shows in its warning colours.
    alone.write_text('<!DOCTYPE html><html><head><style>%s</style></head><body>'
                     '<p class="freeze">%s</p></body></html>' % (style, freeze))
    chromium.screenshot("file://%s" % alone, str(tmp_path / "freeze.png"), str(tmp_path),
                        width=640, height=200)
    png = png_rows(str(tmp_path / "freeze.png"))
    assert has_solid_square(png, "#f8d7d4") and has_solid_square(png, "#b03a2e", side=5)


@pytest.mark.parametrize("case", ["split line", "over-long line across reads",
                                  "truncated", "missing then created"])
def test_the_reader_reads_on_only_what_is_new(tmp_path, monkeypatch, case):
    monkeypatch.setattr(status_read, "READ_BLOCK", 64)
    monkeypatch.setattr(status_read, "MAX_LINE", 2000)
    path = tmp_path / "log.jsonl"
    log = QueryLog()
    now = time.time()
    for n in range(6):
        log.query(now - 100 + n, "home", "%050d" % n, "1.0.0.0", "update", "1.1.0.0")
    lines = [l + "\n" for l in log.lines()]
    reader = status_page.StatusLog(str(path))

    def home_updates():
        reader.refresh()
        channel = reader.tally.channels.get("home")
        return channel.answers["update"].total() if channel else 0

    if case == "split line":
        path.write_text("".join(lines[:3]) + lines[3][:50])
        assert home_updates() == 3
        with open(path, "a") as f:
            f.write(lines[3][50:] + "".join(lines[4:]))
        assert home_updates() == 6
        assert reader.tally.skipped == 0
    elif case == "over-long line across reads":
        path.write_text(lines[0] + '{"kind": "query", "x": "' + "y" * 5000)
        assert home_updates() == 1
        with open(path, "a") as f:
            f.write('z"}\n' + "".join(lines[1:]))
        assert home_updates() == 6
        assert reader.tally.skipped == 1 and reader.tally.lines == 7
    elif case == "truncated":
        path.write_text("".join(lines))
        assert home_updates() == 6
        with open(path, "r+") as f:
            f.truncate(0)
        path.write_text("".join(lines[:2]))
        assert home_updates() == 2
        assert reader.reads_from_start == 2
    else:
        assert home_updates() == 0
        path.write_text("".join(lines[:4]))
        assert home_updates() == 4
        assert reader.reads_from_start == 1
    assert reader.tally.lines == (7 if case == "over-long line across reads"
                                  else len(reader.tally.channels["home"].machines))


def test_status_needs_the_query_log_and_is_off_by_default(tmp_path, scenario_log):
    _, path = scenario_log
    store = tmp_path / "store"
    store.mkdir()
    r = subprocess.run([PYTHON, SERVER, "--store", str(store), "--status"],
                       capture_output=True, text=True, timeout=30)
    assert r.returncode == 2 and "--status reads the query log" in r.stderr
    # Without --status, /status is a path of the store like any other.
    port_file = tmp_path / "port"
    proc = subprocess.Popen([PYTHON, SERVER, "--store", str(store), "--log", str(path),
                             "--port-file", str(port_file)], stdout=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 20
        while not port_file.exists():
            assert time.monotonic() < end
            time.sleep(0.02)
        with pytest.raises(urllib.error.HTTPError) as e:
            NO_PROXY.open("http://127.0.0.1:%d/status.json" % int(port_file.read_text()),
                          timeout=10)
        assert e.value.code == 404
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=15)


def test_status_of_the_server_s_own_log(tmp_path):
    """What a real server logs for real queries and downloads (a staged
    release with a delta) is what its page counts."""
    store = tmp_path / "store"
    for version, extra in (("1.0.0.0", []), ("1.1.0.0", ["--delta", "--rollout", "50"])):
        content = tmp_path / ("content-" + version)
        content.mkdir()
        (content / "readme.txt").write_bytes(version.encode() * 500)
        (content / "data.bin").write_bytes(random.Random(version).randbytes(20000))
        r = subprocess.run([PYTHON, os.path.join(ROOT, "tools", "publish"), str(content),
                            "--store", str(store), "--channel", "home", "--version", version,
                            "--base-url", "http://127.0.0.1:9", *extra],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
    log_path = tmp_path / "queries.jsonl"
    server = StatusServer(tmp_path, log_path)
    try:
        served = {"full": 0, "delta": 0}
        answers = {}
        for n in range(12):
            version = "0.9.0.0" if n % 4 == 0 else "1.0.0.0"
            status, _, body = server.get("/update.php?a=r&m=%050X&v=%s&s=home&instapp=0"
                                         "&nocache=0x%%20%%201234" % (n, version))
            values = dict(l.split("=", 1) for l in body.decode().split("\r\n")[1:] if "=" in l)
            if values["ver"] != version:  # an update, full or delta: fetch it
                path = "/" + values["url"].split("/", 3)[3]
                _, _, package = server.get(path)
                kind = "delta" if "/delta/" in path else "full"
                served[kind] += len(package)
                answers[kind] = answers.get(kind, 0) + 1
        summary = server.summary()
    finally:
        server.stop()
    events = []
    for line in open(log_path):
        entry = json.loads(line)
        if entry["kind"] in ("query", "file"):
            events.append((entry["kind"], entry))
    channels, other = expected(events, parse_iso(summary["now"]))
    assert summary["channels"] == channels
    home = summary["channels"]["home"]
    # Some machines are in the 50 % and some are not; each got what it was sent.
    assert 0 < answers.get("delta", 0) and 0 < answers.get("full", 0)
    assert home["answers"]["delta"]["1"] == answers["delta"]
    assert home["answers"]["update"]["1"] == answers["full"]
    # The rest are at 1.0 outside the 50 %: held back, not current.
    assert home["answers"]["held"]["1"] == 12 - answers["delta"] - answers["full"]
    assert home["answers"]["current"]["1"] == 0
    assert {k: v["1"] for k, v in home["package_bytes"].items()} == served
    assert home["clients"]["1"] == {"1.0.0.0": 9, "0.9.0.0": 3}
    assert home["rollout"] == {"newest_version": "1.1.0.0", "target_percent": 50,
                               "staged": True, "logged": True,
                               "share_on_newest": {"1": 0.0, "7": 0.0, "30": 0.0}}


def test_a_log_far_out_of_order_counts_the_same(tmp_path):
    """Lines of a log put together from several servers, in any order."""
    scenario = Scenario(time.time()).build()
    ordered = tmp_path / "ordered.jsonl"
    scenario.write(ordered)
    lines = ordered.read_text().splitlines(keepends=True)
    # A channel is counted from its first release answer on, so what comes
    # up to the last such line stays in order; everything after is shuffled.
    seen, last_first = set(), 0
    for i, line in enumerate(lines):
        try:
            e = json.loads(line)
        except ValueError:
            continue
        if isinstance(e, dict) and e.get("answer") in RELEASE_ANSWERS and \
                e["channel"] not in seen:
            seen.add(e["channel"])
            last_first = i
    rest = lines[last_first + 1:]
    assert len(rest) > 100
    random.Random(3).shuffle(rest)
    shuffled = tmp_path / "shuffled.jsonl"
    shuffled.write_text("".join(lines[:last_first + 1] + rest))
    now = time.time()
    a = json.loads(status_page.StatusLog(str(ordered)).respond("/status.json", now)[1])
    b = json.loads(status_page.StatusLog(str(shuffled)).respond("/status.json", now)[1])
    assert a["channels"] == b["channels"] and set(a["channels"]) == {"home", "beta", "gamma"}


def test_an_nginx_access_log_gives_the_same_page(tmp_path, store, release_keys):
    """The same requests, a staged signed release with a delta, sent to
    tools/update_server and to nginx with the configuration tools/publish
    writes: the page read from nginx's JSON access log (by the page alone,
    which writes nothing) counts what the page of the server's own log
    counts, failed requests and the signed expiry included."""
    port = free_port()
    conf = tmp_path / "store.conf"
    signing = ["--sign-key", os.path.join(release_keys, "first.pem")]
    for version, extra in (("1.0.0.0", ["--expires-in", "3"]),
                           ("1.1.0.0", ["--delta", "--rollout", "50"])):
        content = tmp_path / ("content-" + version)
        content.mkdir()
        (content / "readme.txt").write_bytes(version.encode() * 500)
        r = subprocess.run([PYTHON, os.path.join(ROOT, "tools", "publish"), str(content),
                            "--store", str(store), "--channel", "home", "--version", version,
                            "--base-url", "http://127.0.0.1:9", *signing, *extra,
                            *nginx_arguments(conf, port)],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
    (store / "home" / "1.1.0.0" / "signing.pem").write_bytes(b"key")
    queries = ["/update.php?a=r&m=%050X&v=%s&s=home&instapp=0&nocache=0x%%20%%201234"
               % (n, "0.9.0.0" if n % 4 == 0 else "1.1.0.0" if n % 5 == 0 else "1.0.0.0")
               for n in range(16)]
    queries += ["/update.php?a=r&m=unknown&v=1.0.0.0&s=home",
                "/update.php?a=r&m=%050X&v=1.0.0.0&s=nosuch" % 1]
    failing = ["/nope.zip", "/home/1.1.0.0/signing.pem", "/nope.zip"]

    def requests(base):
        answers = []
        for q in queries:
            with NO_PROXY.open(base + q, timeout=10) as r:
                body = r.read().decode()
            values = dict(l.split("=", 1) for l in body.split("\r\n")[1:] if "=" in l)
            if values:
                path = "/" + values["url"].split("/", 3)[3]
                with NO_PROXY.open(base + path, timeout=10) as r:
                    r.read()
                answers.append(path)
        for path in failing:
            with pytest.raises(urllib.error.HTTPError) as e:
                NO_PROXY.open(base + path, timeout=10)
            assert e.value.code == 404
        return answers

    def all_logged(log, made):
        # A server writes a file's line after its last byte has gone: wait
        # for every line before the stop, which would cut the last ones.
        deadline = time.monotonic() + 30
        while complete_lines(log) < made:
            assert time.monotonic() < deadline, "%s lacks lines" % log
            time.sleep(0.05)

    ours = Server(store, tmp_path)
    try:
        from_server = requests(ours.base)
        made = len(queries) + len(from_server) + len(failing)
        all_logged(ours.log, made)
    finally:
        ours.stop()
    nginx = start_nginx(conf)
    try:
        assert requests("http://127.0.0.1:%d" % port) == from_server
        all_logged(nginx_log(conf), made)
    finally:
        nginx.stop()
    size = os.path.getsize(nginx_log(conf))
    pages = []
    for log in (ours.log, nginx_log(conf)):
        page = StatusServer(tmp_path, log, read_only=True)
        try:
            pages.append(page.summary())
        finally:
            page.stop()
    assert os.path.getsize(nginx_log(conf)) == size  # the page alone writes nothing
    for summary in pages:
        for channel in summary["channels"].values():
            channel.pop("daily_update_answers")  # by date: the same day, unless at midnight
    server_page, nginx_page = pages
    assert nginx_page["channels"] == server_page["channels"]
    assert nginx_page["other_channels_queries"] == server_page["other_channels_queries"]
    assert nginx_page["failed_requests"] == server_page["failed_requests"] == [
        {"status": 404, "path": "/nope.zip", "1": 2, "7": 2, "30": 2, "all": 2},
        {"status": 404, "path": "/home/1.1.0.0/signing.pem", "1": 1, "7": 1, "30": 1, "all": 1}]
    home = nginx_page["channels"]["home"]
    assert all(home["answers"][a]["1"] > 0 for a in ("update", "delta", "current", "held"))
    # The last query of the channel, without a machine id, is outside the
    # rollout: answered with 1.0.0.0's manifest, signed for 3 days (1.1.0.0's
    # for 30); nothing had expired.
    expires = parse_iso(home["signed"]["expires"])
    assert 2 * DAY < expires - time.time() <= 3 * DAY
    assert not home["signed"]["frozen"] and home["signed"]["expired_answers"]["all"] == 0
    assert home["rollout"]["target_percent"] == 50
    assert nginx_page["other_channels_queries"]["1"] == 1
