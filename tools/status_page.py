"""The status page of tools/update_server: who has what, from its query log.

    status = StatusLog(LOG_PATH)
    content_type, body = status.respond("/status")        # HTML
    content_type, body = status.respond("/status.json")   # the same numbers

Per channel: clients seen in the last 1, 7 and 30 days by installed version
("v" of a machine's latest query, each machine id "m" once; queries without
a usable id are counted apart), the answers given ("update", "delta",
"current", "empty"), the daily update answers of the last 30 days, the share
of clients on the newest release served against the rollout percentage in
force, and the package bytes served (full and delta). The HTML page draws a
bar chart of installed versions and a line of daily update answers as inline
SVG: it needs no script.

The log is read incrementally: each request reads only what was appended
since the one before (a stat when nothing is new), so a request stays fast
however long the log grows. A log that shrank or was replaced is read again
from its start.

Everything in the log that a client sent is hostile: it is escaped on the
page, machine ids and lines are bounded, and a channel is counted only from
the first time the server answered it with a release. Queries for channels
it never had go into one "other channels" count, so clients cannot fill the
page with names of their own.
"""
import array
import bisect
import datetime
import html
import json
import os
import threading
import time
import urllib.parse

import release_store as store_lib

PATHS = ("/status", "/status.json")
WINDOW_DAYS = (1, 7, 30)
DAILY_DAYS = 30
ANSWERS = ("update", "delta", "current", "held", "empty")
RELEASE_ANSWERS = frozenset(("update", "delta", "current", "held"))
PACKAGES = ("full", "delta")
SERVED_STATUSES = (200, 206)
DAY = 86400.0
MAX_CHANNELS = 256
MAX_MACHINE_ID = 64  # machine ids are 50 characters
VERSIONS_SHOWN = 12
INVALID_VERSION = "invalid"
OTHER_VERSIONS = "other"
READ_BLOCK = 1 << 22
# Parsed version texts are kept for reuse, up to this many: a log holds few
# versions, unless clients make them up.
VERSION_CACHE = 4096
# The server's own lines are far shorter; a longer one is not ours.
MAX_LINE = 1 << 20


class Series:
    """Event times, each with an amount, and the running sum of the amounts
    in time order: any window's total is two binary searches."""
    __slots__ = ("times", "amounts", "sums", "ordered")

    def __init__(self):
        self.times = array.array("d")
        self.amounts = array.array("d")
        self.sums = array.array("d")  # running sums of the first len(sums) events
        self.ordered = True

    def add(self, t, amount=1):
        # The server stamps a line before it takes the log's lock, so lines
        # of two threads may land a moment out of order; a log put together
        # from several servers may be far out of order. Either way the
        # events are put in order once, when they are next counted.
        if self.times and t < self.times[-1]:
            self.ordered = False
        self.times.append(t)
        self.amounts.append(amount)

    def _prepare(self):
        times, amounts, sums = self.times, self.amounts, self.sums
        if not self.ordered:
            pairs = sorted(zip(times, amounts))
            self.times = times = array.array("d", (t for t, _ in pairs))
            self.amounts = amounts = array.array("d", (a for _, a in pairs))
            self.sums = sums = array.array("d")
            self.ordered = True
        running = sums[-1] if sums else 0
        for i in range(len(sums), len(times)):
            running += amounts[i]
            sums.append(running)

    def _before(self, t):
        i = bisect.bisect_left(self.times, t)
        return self.sums[i - 1] if i else 0

    def total(self):
        self._prepare()
        return int(self.sums[-1]) if self.sums else 0

    def since(self, t):
        """The amounts at time t or later."""
        return int(self.total() - self._before(t))

    def between(self, start, end):
        """The amounts from start up to, not including, end."""
        self._prepare()
        return int(self._before(end) - self._before(start))


class Channel:
    def __init__(self):
        self.machines = {}  # machine id -> (time of its latest query, version text)
        self.unidentified = Series()
        self.answers = {a: Series() for a in ANSWERS}
        self.package_bytes = {p: Series() for p in PACKAGES}
        self.newest = None  # version numbers of the newest release served
        self.rollout_time = None
        self.rollout = None  # the newest release's percentage by the latest query that said
        self.rollout_logged = False


def parse_time(text):
    if not isinstance(text, str):
        return None
    try:
        t = datetime.datetime.fromisoformat(text)
        if t.tzinfo is None:
            t = t.replace(tzinfo=datetime.timezone.utc)
        return t.timestamp()
    except ValueError:
        return None


def machine_id(query):
    m = query.get("m")
    if not isinstance(m, str) or not m or m == "unknown" or len(m) > MAX_MACHINE_ID:
        return None
    return m


def rollout_percent(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return value if 0 <= value <= 100 else None


class Tally:
    """What the lines read so far add up to."""

    def __init__(self):
        self.channels = {}
        self.other_channels = Series()
        self.lines = 0
        self.skipped = 0
        self.versions = {}
        self.raw_decode = json.JSONDecoder().raw_decode

    def version(self, text):
        """(numbers, text as the page shows it) of a version text; numbers
        is None and the text INVALID_VERSION when it is not a version."""
        if not isinstance(text, str):
            return None, INVALID_VERSION
        try:
            return self.versions[text]
        except KeyError:
            numbers = store_lib.parse_version(text)
            parsed = (numbers, store_lib.version_text(numbers) if numbers else INVALID_VERSION)
            if len(self.versions) < VERSION_CACHE:
                self.versions[text] = parsed
            return parsed

    def take(self, line):
        self.lines += 1
        try:
            entry, end = self.raw_decode(line)
        except ValueError:
            self.skipped += 1
            return
        if end != len(line.rstrip()):
            self.skipped += 1
            return
        t = parse_time(entry.get("time")) if isinstance(entry, dict) else None
        if t is None:
            self.skipped += 1
            return
        kind = entry.get("kind")
        if kind == "query":
            self.take_query(entry, t)
        elif kind == "file":
            self.take_file(entry, t)

    def channel_for(self, name, answer):
        if not isinstance(name, str):
            return None
        channel = self.channels.get(name)
        if (channel is None and answer in RELEASE_ANSWERS and len(self.channels) < MAX_CHANNELS
                and store_lib.is_valid_channel(name)):
            channel = self.channels[name] = Channel()
        return channel

    def take_query(self, entry, t):
        answer = entry.get("answer")
        if not isinstance(answer, str):
            answer = None
        channel = self.channel_for(entry.get("channel"), answer)
        if channel is None:
            self.other_channels.add(t)
            return
        if answer in channel.answers:
            channel.answers[answer].add(t)
        if answer in RELEASE_ANSWERS:
            served = self.version(entry.get("served_version"))[0]
            if served and (channel.newest is None or served > channel.newest):
                channel.newest = served
        if "rollout" in entry and (channel.rollout_time is None or t >= channel.rollout_time):
            channel.rollout_logged = True
            channel.rollout_time = t
            channel.rollout = rollout_percent(entry["rollout"])
        query = entry.get("query")
        query = query if isinstance(query, dict) else {}
        m = machine_id(query)
        if m is None:
            channel.unidentified.add(t)
            return
        seen = channel.machines.get(m)
        if seen is None or t >= seen[0]:
            channel.machines[m] = (t, self.version(query.get("v"))[1])

    def take_file(self, entry, t):
        length = entry.get("length")
        path = entry.get("path")
        if (entry.get("status") not in SERVED_STATUSES or isinstance(length, bool)
                or not isinstance(length, int) or length <= 0 or not isinstance(path, str)):
            return
        # Lines written before packages had a kind: every package was full.
        package = entry["package"] if "package" in entry else (
            "full" if path.endswith(".zip") else None)
        if package not in PACKAGES:
            return
        parts = urllib.parse.unquote(path, errors="replace").split("/")
        channel = self.channels.get(parts[1]) if len(parts) > 2 and not parts[0] else None
        if channel is not None:
            channel.package_bytes[package].add(t, length)


class StatusLog:
    """A query log, read as it grows, and the pages made from it."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.restart()
        self.reads_from_start = 0
        self.last_read_seconds = 0.0

    def restart(self):
        self.tally = Tally()
        self.identity = None
        self.offset = 0
        self.pending = b""
        self.discarding = False  # inside an over-long line, up to its end

    def refresh(self):
        """Reads the lines appended since the last call."""
        with self.lock:
            started = time.perf_counter()
            self._read_new_lines()
            self.last_read_seconds = time.perf_counter() - started

    def _read_new_lines(self):
        try:
            f = open(self.path, "rb")
        except FileNotFoundError:
            if self.offset or self.identity:
                self.restart()
            return
        with f:
            st = os.fstat(f.fileno())
            if (st.st_dev, st.st_ino) != self.identity or st.st_size < self.offset:
                self.restart()
                self.identity = (st.st_dev, st.st_ino)
                self.reads_from_start += 1
            f.seek(self.offset)
            take = self.tally.take
            while True:
                block = f.read(READ_BLOCK)
                if not block:
                    break
                self.offset += len(block)
                if self.discarding:
                    cut = block.find(b"\n")
                    if cut < 0:
                        continue
                    block, self.discarding = block[cut + 1:], False
                data = self.pending + block
                end = data.rfind(b"\n") + 1
                # What follows the last line end is a line still being written.
                self.pending = data[end:]
                if len(self.pending) > MAX_LINE:
                    self.tally.lines += 1
                    self.tally.skipped += 1
                    self.pending, self.discarding = b"", True
                # A line end never falls inside a UTF-8 sequence.
                for line in data[:end].decode("utf-8", "replace").split("\n"):
                    if len(line) > MAX_LINE:
                        self.tally.lines += 1
                        self.tally.skipped += 1
                    elif line.strip():
                        take(line)

    def respond(self, path, now=None):
        """(content type, body) for one of PATHS."""
        self.refresh()
        with self.lock:
            summary = summarize(self, time.time() if now is None else now)
        if path == "/status.json":
            return "application/json", (json.dumps(summary, indent=1) + "\n").encode("utf-8")
        return "text/html; charset=utf-8", render_html(summary).encode("utf-8")


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat()


def window_names():
    return [str(d) for d in WINDOW_DAYS]


def clients_by_version(channel, now):
    """{window: {version: machines}} over the windows, smallest first."""
    starts = [now - d * DAY for d in WINDOW_DAYS]
    # A machine seen in a window is in every larger one: count it in the
    # smallest, then add up.
    smallest = [dict() for _ in WINDOW_DAYS]
    for t, version in channel.machines.values():
        for i, start in enumerate(starts):
            if t >= start:
                counts = smallest[i]
                counts[version] = counts.get(version, 0) + 1
                break
    result, running = {}, {}
    for name, counts in zip(window_names(), smallest):
        for version, n in counts.items():
            running[version] = running.get(version, 0) + n
        result[name] = dict(running)
    return result


def shown_versions(by_window):
    """The versions the page lists one by one: the most common in the
    largest window, newest first; the rest are summed as "other"."""
    largest = by_window[str(WINDOW_DAYS[-1])]
    valid = [v for v in largest if v != INVALID_VERSION]
    valid.sort(key=lambda v: largest[v], reverse=True)
    kept = sorted(valid[:VERSIONS_SHOWN], key=store_lib.parse_version, reverse=True)
    if len(valid) > VERSIONS_SHOWN:
        kept.append(OTHER_VERSIONS)
    if INVALID_VERSION in largest:
        kept.append(INVALID_VERSION)
    return kept


def fold_versions(counts, shown):
    folded = {v: 0 for v in shown}
    for version, n in counts.items():
        key = version if version in folded else OTHER_VERSIONS
        folded[key] = folded.get(key, 0) + n
    return folded


def summarize_channel(channel, now):
    starts = {str(d): now - d * DAY for d in WINDOW_DAYS}
    by_window = clients_by_version(channel, now)
    shown = shown_versions(by_window)
    newest = store_lib.version_text(channel.newest) if channel.newest else None
    clients, totals, share = {}, {}, {}
    for name in window_names():
        counts = by_window[name]
        clients[name] = fold_versions(counts, shown)
        totals[name] = sum(counts.values())
        on_newest = counts.get(newest, 0) if newest else 0
        share[name] = round(on_newest / totals[name], 4) if totals[name] else None

    def windows(series):
        out = {name: series.since(start) for name, start in starts.items()}
        out["all"] = series.total()
        return out

    today = int(now // DAY) * DAY
    daily = []
    for back in range(DAILY_DAYS - 1, -1, -1):
        start = today - back * DAY
        day = {"date": datetime.datetime.fromtimestamp(start, datetime.timezone.utc)
               .date().isoformat()}
        for answer in ("update", "delta"):
            day[answer] = channel.answers[answer].between(start, start + DAY)
        daily.append(day)
    return {
        "clients": clients,
        "clients_total": totals,
        "unidentified_queries": windows(channel.unidentified),
        "answers": {a: windows(channel.answers[a]) for a in ANSWERS},
        "daily_update_answers": daily,
        "rollout": {
            "newest_version": newest,
            "target_percent": 100 if channel.rollout is None else channel.rollout,
            "staged": channel.rollout is not None and channel.rollout < 100,
            "logged": channel.rollout_logged,
            "share_on_newest": share,
        },
        "package_bytes": {p: windows(channel.package_bytes[p]) for p in PACKAGES},
    }


def summarize(status, now):
    tally = status.tally
    starts = {str(d): now - d * DAY for d in WINDOW_DAYS}
    other = {name: tally.other_channels.since(start) for name, start in starts.items()}
    other["all"] = tally.other_channels.total()
    return {
        "now": iso(now),
        "windows_days": list(WINDOW_DAYS),
        "log": {
            "name": os.path.basename(status.path),
            "lines": tally.lines,
            "unreadable_lines": tally.skipped,
            "bytes_read": status.offset,
            "reads_from_start": status.reads_from_start,
            "last_read_seconds": round(status.last_read_seconds, 6),
        },
        "channels": {name: summarize_channel(channel, now)
                     for name, channel in sorted(tally.channels.items())},
        "other_channels_queries": other,
    }


# The HTML page. Every text from the log goes through esc().

def esc(value):
    return html.escape(str(value), quote=True)


def human_bytes(n):
    for unit in ("B", "KB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return ("%d %s" % (n, unit)) if unit == "B" else ("%.1f %s" % (n, unit))
        n /= 1000.0
    return ""


def percent(share):
    return "-" if share is None else "%.1f %%" % (share * 100)


STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
.row { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 0 2.5em; }
h2 { border-bottom: 1px solid #ccc; padding-bottom: 0.2em; margin-top: 2em; }
table { border-collapse: collapse; margin: 0.6em 0 1.2em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.7em; text-align: right; }
th:first-child, td:first-child { text-align: left; }
thead th { background: #f0f0f0; }
.note { color: #555; font-size: 0.9em; }
svg { display: block; margin: 0.4em 0 1em; }
svg text { font-family: sans-serif; font-size: 11px; fill: #333; }
"""


def table(kind, channel, header, rows):
    out = ['<table class="%s" data-channel="%s"><thead><tr>' % (esc(kind), esc(channel))]
    out += ["<th>%s</th>" % esc(h) for h in header]
    out.append("</tr></thead><tbody>")
    for row in rows:
        out.append("<tr>" + "".join("<td>%s</td>" % esc(c) for c in row) + "</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def window_header(first):
    return [first] + ["last %d day%s" % (d, "" if d == 1 else "s") for d in WINDOW_DAYS]


def bar_chart(channel, counts):
    """Installed versions as bars, with the count above each bar."""
    versions = list(counts)
    # Many bars get their labels slanted, so that they do not run together.
    slanted = len(versions) > 6
    width, height, left, bottom, top = 560, 250 if slanted else 230, 40, 70 if slanted else 50, 20
    biggest = max(counts.values(), default=0)
    out = ['<svg class="versions-chart" data-channel="%s" width="%d" height="%d" '
           'viewBox="0 0 %d %d" role="img" xmlns="http://www.w3.org/2000/svg">'
           % (esc(channel), width, height, width, height)]
    out.append('<title>Installed versions, last %d days</title>' % WINDOW_DAYS[-1])
    plot = height - bottom - top
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#888"/>'
               % (left, height - bottom, width - 10, height - bottom))
    if biggest:
        out.append('<text x="%d" y="%d" text-anchor="end">%d</text>' % (left - 6, top + 4, biggest))
    out.append('<text x="%d" y="%d" text-anchor="end">0</text>' % (left - 6, height - bottom))
    if versions and biggest:
        slot = (width - left - 20) / len(versions)
        bar = min(60.0, slot * 0.7)
        for i, version in enumerate(versions):
            n = counts[version]
            h = plot * n / biggest
            x = left + 10 + i * slot + (slot - bar) / 2
            y = height - bottom - h
            out.append('<rect class="bar" x="%.1f" y="%.1f" width="%.1f" height="%.1f" '
                       'fill="#4a7ebb"><title>%s: %d</title></rect>'
                       % (x, y, bar, h, esc(version), n))
            out.append('<text x="%.1f" y="%.1f" text-anchor="middle">%d</text>'
                       % (x + bar / 2, y - 4, n))
            if slanted:
                out.append('<text x="%.1f" y="%d" text-anchor="end" transform="rotate(-40 %.1f %d)">'
                           '%s</text>' % (x + bar / 2, height - bottom + 14, x + bar / 2,
                                          height - bottom + 14, esc(version)))
            else:
                out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                           % (x + bar / 2, height - bottom + 16, esc(version)))
    out.append("</svg>")
    return "".join(out)


def line_chart(channel, daily):
    """Daily update answers (and delta answers, when there were any) as lines."""
    width, height, left, bottom, top, right = 560, 200, 40, 40, 20, 20
    series = [("update", "#c0504d", "full updates")]
    if any(d["delta"] for d in daily):
        series.append(("delta", "#9bbb59", "delta updates"))
    biggest = max((d[key] for d in daily for key, _, _ in series), default=0)
    scale = biggest or 1
    plot_w, plot_h = width - left - right, height - bottom - top
    step = plot_w / max(1, len(daily) - 1)
    out = ['<svg class="daily-chart" data-channel="%s" width="%d" height="%d" '
           'viewBox="0 0 %d %d" role="img" xmlns="http://www.w3.org/2000/svg">'
           % (esc(channel), width, height, width, height)]
    out.append('<title>Update answers per day, last %d days</title>' % len(daily))
    out.append('<text x="%d" y="%d">update answers per day</text>' % (width - right - 150, top - 6))
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#888"/>'
               % (left, height - bottom, width - right, height - bottom))
    if biggest:
        out.append('<text x="%d" y="%d" text-anchor="end">%d</text>' % (left - 6, top + 4, biggest))
    out.append('<text x="%d" y="%d" text-anchor="end">0</text>' % (left - 6, height - bottom))
    for i, day in enumerate(daily):
        if i % 5 == 0 or i == len(daily) - 1:
            out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                       % (left + i * step, height - bottom + 16, esc(day["date"][5:])))
    for n, (key, colour, label) in enumerate(series):
        points = [(left + i * step, height - bottom - plot_h * d[key] / scale)
                  for i, d in enumerate(daily)]
        out.append('<polyline class="line-%s" fill="none" stroke="%s" stroke-width="2" '
                   'points="%s"/>' % (key, colour,
                                      " ".join("%.1f,%.1f" % p for p in points)))
        for (x, y), day in zip(points, daily):
            out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"><title>%s: %d %s'
                       '</title></circle>' % (x, y, colour, esc(day["date"]), day[key], label))
        out.append('<text x="%d" y="%d" fill="%s">%s</text>'
                   % (left + 10 + n * 130, top - 6, colour, esc(label)))
    out.append("</svg>")
    return "".join(out)


def render_channel(name, s):
    windows = window_names()
    out = ['<section class="channel" data-channel="%s">' % esc(name)]
    out.append("<h2>Channel %s</h2>" % esc(name))

    out.append("<h3>Clients by installed version</h3>")
    versions = list(s["clients"][windows[-1]])
    rows = [[v] + [s["clients"][w].get(v, 0) for w in windows] for v in versions]
    rows.append(["all clients"] + [s["clients_total"][w] for w in windows])
    rows.append(["queries without a machine id"]
                + [s["unidentified_queries"][w] for w in windows])
    out.append('<div class="row">')
    out.append(table("clients", name, window_header("version"), rows))
    out.append(bar_chart(name, s["clients"][windows[-1]]))
    out.append("</div>")

    rollout = s["rollout"]
    out.append("<h3>Rollout</h3>")
    if rollout["newest_version"]:
        target = "%s %%" % rollout["target_percent"]
        if not rollout["staged"]:
            target += " (no staged rollout in force)"
        out.append("<p>Newest release served: <b>%s</b>; target: <b>%s</b>.</p>"
                   % (esc(rollout["newest_version"]), esc(target)))
        out.append(table("rollout", name, window_header("clients on the newest release"),
                         [["share"] + [percent(rollout["share_on_newest"][w])
                                       for w in windows]]))
    else:
        out.append('<p class="note">No release served yet.</p>')

    out.append("<h3>Answers</h3>")
    out.append('<div class="row">')
    header = window_header("answer") + ["all"]
    out.append(table("answers", name, header,
                     [[a] + [s["answers"][a][w] for w in windows + ["all"]] for a in ANSWERS]))
    out.append(line_chart(name, s["daily_update_answers"]))
    out.append("</div>")

    out.append("<h3>Package bytes served</h3>")
    rows = []
    for p in PACKAGES:
        values = [s["package_bytes"][p][w] for w in windows + ["all"]]
        rows.append([p] + ["%d (%s)" % (v, human_bytes(v)) for v in values])
    out.append(table("bytes", name, window_header("package") + ["all"], rows))
    out.append("</section>")
    return "".join(out)


def render_html(summary):
    log = summary["log"]
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>Update server status</title><style>%s</style></head><body>" % STYLE,
           "<h1>Update server status</h1>",
           '<p class="note">As of <time datetime="%s">%s</time>. Query log %s: %d lines '
           "(%d unreadable), %d bytes; the last read took %.1f ms.</p>"
           % (esc(summary["now"]), esc(summary["now"][:19].replace("T", " ") + " UTC"), esc(log["name"]), log["lines"], log["unreadable_lines"],
              log["bytes_read"], log["last_read_seconds"] * 1000)]
    if not summary["channels"]:
        out.append("<p>No channel has been answered with a release yet.</p>")
    for name, s in summary["channels"].items():
        out.append(render_channel(name, s))
    other = summary["other_channels_queries"]
    out.append("<h2>Other channels</h2>")
    out.append('<p class="note">Queries for channels the server never had a release for.</p>')
    out.append(table("other", "", window_header("") + ["all"],
                     [["queries"] + [other[w] for w in window_names() + ["all"]]]))
    out.append("</body></html>\n")
    return "\n".join(out)
