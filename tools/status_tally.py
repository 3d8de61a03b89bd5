"""What a log adds up to, for the status page: per channel, the clients by
installed version ("v" of a machine's latest query, each machine id "m"
once; queries without a usable id are counted apart), the answers given,
the daily update answers of the last 30 days, the share of clients on the
newest release against the rollout in force, the package bytes served and
the signed expiry of the manifest answered (a channel whose answer has
expired is frozen: signed updaters refuse it and, in time, say they get no
fresh answer); and, over all channels, the failed requests by status and
path.

    tally = Tally(); tally.take(entry)     # entries from status_read
    summary = summarize(tally, now, log_facts)

A channel is counted only from the first time the server answered it with a
release; queries for channels it never had go into one "other channels"
count, and failed paths past MAX_FAILED into one "other paths" row per
status, so clients cannot fill the page with names of their own.
"""
import array
import bisect
import datetime
import json
import urllib.parse

import release_store as store_lib
import status_read

WINDOW_DAYS = (1, 7, 30)
DAILY_DAYS = 30
ANSWERS = ("update", "delta", "current", "held", "empty")
RELEASE_ANSWERS = frozenset(("update", "delta", "current", "held"))
PACKAGES = ("full", "delta")
SERVED_STATUSES = (200, 206)
FAILED_FROM = 400  # statuses from here on are failed requests
DAY = 86400.0
MAX_CHANNELS = 256
MAX_FAILED = 256  # distinct (status, path) rows
FAILED_SHOWN = 30
OTHER_PATHS = "(other paths)"
MAX_MACHINE_ID = 64  # machine ids are 50 characters
VERSIONS_SHOWN = 12
INVALID_VERSION = "invalid"
OTHER_VERSIONS = "other"
# Parsed version texts are kept for reuse, up to this many: a log holds few
# versions, unless clients make them up.
VERSION_CACHE = 4096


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
        self.expires_time = None
        self.expires = None  # the signed expiry of the latest answer that logged one
        self.expired = Series()  # answers with a manifest past its expiry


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


def unix_seconds(value):
    if isinstance(value, bool) or not isinstance(value, int):
        return None
    return value if 0 <= value < 1 << 40 else None


def rollout_percent(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return value if 0 <= value <= 100 else None


class Tally:
    """What the lines read so far add up to."""

    def __init__(self):
        self.channels = {}
        self.other_channels = Series()
        self.failed = {}  # (status, path) -> Series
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

    def take_unreadable(self):
        self.lines += 1
        self.skipped += 1

    def take(self, line):
        entry = status_read.decode_line(self.raw_decode, line)
        t = parse_time(entry.get("time")) if entry is not None else None
        if t is None:
            self.take_unreadable()
            return
        self.lines += 1
        status = entry.get("status")
        if isinstance(status, int) and not isinstance(status, bool) and status >= FAILED_FROM:
            self.take_failed(entry, status, t)
            return
        kind = entry.get("kind")
        if kind == "query":
            self.take_query(entry, t)
        elif kind == "file":
            self.take_file(entry, t)

    def take_failed(self, entry, status, t):
        path = entry.get("path")
        if not isinstance(path, str):
            path = status_read.QUERY_PATH if entry.get("kind") == "query" else OTHER_PATHS
        key = (status, path[:status_read.MAX_PATH])
        series = self.failed.get(key)
        if series is None:
            if len(self.failed) >= MAX_FAILED:
                key = (status, OTHER_PATHS)
                series = self.failed.get(key)
            if series is None:
                series = self.failed[key] = Series()
        series.add(t)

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
        if "expires" in entry:
            expires = unix_seconds(entry["expires"])
            if channel.expires_time is None or t >= channel.expires_time:
                channel.expires_time, channel.expires = t, expires
            if expires is not None and expires < t:
                channel.expired.add(t)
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
        "unidentified_queries": window_counts(channel.unidentified, now),
        "answers": {a: window_counts(channel.answers[a], now) for a in ANSWERS},
        "daily_update_answers": daily,
        "rollout": {
            "newest_version": newest,
            "target_percent": 100 if channel.rollout is None else channel.rollout,
            "staged": channel.rollout is not None and channel.rollout < 100,
            "logged": channel.rollout_logged,
            "share_on_newest": share,
        },
        "package_bytes": {p: window_counts(channel.package_bytes[p], now) for p in PACKAGES},
        "signed": {
            "expires": None if channel.expires is None else iso(channel.expires),
            "frozen": channel.expires is not None and channel.expires < now,
            "expired_answers": window_counts(channel.expired, now),
        },
    }


def window_counts(series, now):
    out = {str(d): series.since(now - d * DAY) for d in WINDOW_DAYS}
    out["all"] = series.total()
    return out


def failed_requests(tally, now):
    """The failed requests by status and path, the most frequent first."""
    rows = [dict(status=status, path=path, **window_counts(series, now))
            for (status, path), series in tally.failed.items()]
    rows.sort(key=lambda r: (-r["all"], r["status"], r["path"]))
    return rows


def summarize(tally, now, log):
    """The page's numbers; `log` describes the log read (name, bytes...)."""
    return {
        "now": iso(now),
        "windows_days": list(WINDOW_DAYS),
        "log": dict(log, lines=tally.lines, unreadable_lines=tally.skipped),
        "channels": {name: summarize_channel(channel, now)
                     for name, channel in sorted(tally.channels.items())},
        "other_channels_queries": window_counts(tally.other_channels, now),
        "failed_requests": failed_requests(tally, now),
    }
