"""Reading a log for the status page: the lines appended since the last
read, and each line as one entry of the form tools/update_server writes.

Two kinds of log are read, line by line, even mixed in one file:
- tools/update_server's --log: {"kind": "query"|"file"|..., "time", ...};
- nginx's JSON access log as tools/publish --nginx-conf configures it
  (nginx_conf.LOG_FORMAT): {"time", "request", "status", "bytes",
  "channel", "served_version", "manifest", "newest", "rollout",
  "expires", ...}. Its
  answer is worked out from those fields the way tools/update_server
  names it.

Everything in a line is hostile (a client wrote part of it): values are
type-checked and lengths bounded here or where they are counted.
"""
import os
import urllib.parse

import release_store as store_lib

READ_BLOCK = 1 << 22
# The servers' own lines are far shorter; a longer one is not theirs.
MAX_LINE = 1 << 20
MAX_PATH = 200  # a path as the page lists it
QUERY_PATH = "/update.php"


class LogFile:
    """A log read as it grows: read_new(take, take_unreadable) hands each
    complete line appended since the last call to take(), and calls
    take_unreadable() for each line too long to be the servers'. A log that
    shrank or was replaced is read again from its start (on_restart() is
    called first)."""

    def __init__(self, path, on_restart):
        self.path = path
        self.on_restart = on_restart
        self.reads_from_start = 0
        self._reset()

    def _reset(self):
        self.identity = None
        self.offset = 0
        self.pending = b""
        self.discarding = False  # inside an over-long line, up to its end

    def read_new(self, take, take_unreadable):
        try:
            f = open(self.path, "rb")
        except FileNotFoundError:
            if self.offset or self.identity:
                self._reset()
                self.on_restart()
            return
        with f:
            st = os.fstat(f.fileno())
            if (st.st_dev, st.st_ino) != self.identity or st.st_size < self.offset:
                self._reset()
                self.on_restart()
                self.identity = (st.st_dev, st.st_ino)
                self.reads_from_start += 1
            f.seek(self.offset)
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
                    take_unreadable()
                    self.pending, self.discarding = b"", True
                # A line end never falls inside a UTF-8 sequence.
                for line in data[:end].decode("utf-8", "replace").split("\n"):
                    if len(line) > MAX_LINE:
                        take_unreadable()
                    elif line.strip():
                        take(line)


def decode_line(raw_decode, line):
    """The JSON object of one line, or None when the line is not one."""
    try:
        entry, end = raw_decode(line)
    except ValueError:
        return None
    if end != len(line.rstrip()) or not isinstance(entry, dict):
        return None
    return entry if "kind" in entry else from_nginx(entry)


def decoded_query(raw_query):
    """The first value of each key, percent-decoded ("+" stays "+")."""
    query = {}
    for part in raw_query.split("&"):
        key, _, value = part.partition("=")
        key = urllib.parse.unquote(key, errors="replace")
        if part and key not in query:
            query[key] = urllib.parse.unquote(value, errors="replace")
    return query


def _text(entry, key):
    value = entry.get(key)
    return value if isinstance(value, str) and value else None


def _expires(entry):
    text = _text(entry, "expires")
    return int(text) if text is not None and text.isdigit() and len(text) <= 18 else None


def nginx_answer(entry, query):
    """(answer, package) as tools/update_server would have logged them."""
    served = store_lib.parse_version(_text(entry, "served_version") or "")
    newest = store_lib.parse_version(_text(entry, "newest") or "")
    if served is None:
        # A channel with releases that has none for this machine: all of
        # them are staged and it is in none.
        return ("held" if newest else "empty"), None
    client = store_lib.parse_version(query.get("v", ""))
    if client is not None and client >= served:
        return ("current" if served == newest else "held"), None
    if "/%s/" % store_lib.DELTA_DIR in (_text(entry, "manifest") or ""):
        return "delta", "delta"
    return "update", "full"


def from_nginx(entry):
    """An nginx JSON access log line as an entry of tools/update_server's
    log, or None when it is not one."""
    request, status = _text(entry, "request"), entry.get("status")
    if request is None or isinstance(status, bool) or not isinstance(status, int):
        return None
    words = request.split(" ")
    target = words[1] if len(words) >= 3 else ""
    path, _, raw_query = target.partition("?")
    out = {"time": entry.get("time"), "status": status, "method": words[0]}
    if path == QUERY_PATH and status == 200:
        query = decoded_query(raw_query)
        answer, package = nginx_answer(entry, query)
        try:
            rollout = float(entry.get("rollout") or "")
        except ValueError:
            rollout = None
        out.update({"kind": "query", "query": query, "channel": _text(entry, "channel"),
                    "answer": answer, "package": package,
                    "served_version": _text(entry, "served_version") if answer != "empty"
                    else None,
                    "rollout": None if rollout is None else
                    (int(rollout) if rollout.is_integer() else rollout),
                    "expires": _expires(entry)})
        return out
    length = entry.get("bytes")
    out.update({"kind": "file", "path": path or request[:MAX_PATH],
                "length": length if isinstance(length, int) else 0,
                "package": store_lib.package_kind(path)})
    return out
