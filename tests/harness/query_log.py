"""Query logs of tools/update_server made up line by line, in the server's
own form (one JSON object per line, keys sorted), for the status page's
tests and benchmark.

    log = QueryLog()
    log.query(t, "home", machine, "1.0.0.0", "update", "1.2.0.0")
    log.query(t, "beta", machine, "1.9.0.0", "delta", "2.0.0.0", rollout=25, package="delta",
              expires=t + 86400)
    log.file(t, "/home/1.2.0.0/quorbin-1.2.0.0.zip", 200, 123456)
    log.raw("not json")
    log.write(path)        or   log.lines() -> [str]

Fields given as MISSING are left out, as a server that does not know them
writes its lines; log.events keeps what was logged for the tests to count.
QueryLog(out=FILE) writes each line to FILE at once and keeps nothing (for
logs of millions of lines).
"""
import datetime
import json

MISSING = object()


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat()


class QueryLog:
    def __init__(self, out=None):
        self.out = out
        self.events = []  # ("query"|"file"|"raw", dict of what was logged)
        self._lines = []

    def _add(self, kind, entry):
        line = entry if kind == "raw" else json.dumps(entry, sort_keys=True)
        if self.out is not None:
            self.out.write(line + "\n")
            return
        self.events.append((kind, entry))
        self._lines.append(line)

    def query(self, t, channel, machine, version, answer, served, rollout=MISSING,
              package=MISSING, instapp="0", expires=MISSING):
        pairs = [("a", "r")]
        if machine is not None:
            pairs.append(("m", machine))
        if version is not None:
            pairs.append(("v", version))
        pairs += [("s", channel), ("instapp", instapp), ("nocache", "0x  1234567")]
        raw_query = "&".join("%s=%s" % (k, v.replace(" ", "%20")) for k, v in pairs)
        entry = {
            "kind": "query", "raw_query": raw_query, "query": dict(pairs),
            "pairs": [list(p) for p in pairs], "channel": channel, "answer": answer,
            "served_version": served, "status": 200, "time": iso(t), "client": "127.0.0.1",
            "method": "GET", "request_line": "GET /update.php?%s HTTP/1.1" % raw_query,
        }
        if rollout is not MISSING:
            entry["rollout"] = rollout
        if package is not MISSING:
            entry["package"] = package
        if expires is not MISSING:
            entry["expires"] = expires
        self._add("query", entry)

    def file(self, t, path, status, length, package=MISSING, method="GET"):
        entry = {"kind": "file", "path": path, "status": status, "time": iso(t),
                 "client": "127.0.0.1", "method": method,
                 "request_line": "%s %s HTTP/1.1" % (method, path)}
        if status in (200, 206):
            entry.update({"range": None if status == 200 else "bytes=0-", "start": 0,
                          "length": length})
        if package is not MISSING:
            entry["package"] = package
        self._add("file", entry)

    def raw(self, text):
        self._add("raw", text)

    def lines(self):
        return list(self._lines)

    def write(self, path, mode="w"):
        with open(path, mode, encoding="utf-8") as f:
            for line in self._lines:
                f.write(line + "\n")
