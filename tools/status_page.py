"""The status page of tools/update_server: who has what, from a log.

    status = StatusLog(LOG_PATH)
    content_type, body = status.respond("/status")        # HTML
    content_type, body = status.respond("/status.json")   # the same numbers

The log is tools/update_server's own query log or the JSON access log that
tools/publish --nginx-conf gives nginx (status_read.py). It is read
incrementally: each request reads only what was appended since the one
before (a stat when nothing is new), so a request stays fast however long
the log grows. A log that shrank or was replaced is read again from its
start. What the lines add up to is status_tally.py; the page is drawn by
status_html.py.
"""
import json
import os
import threading
import time

import status_html
import status_read
import status_tally

PATHS = ("/status", "/status.json")


class StatusLog:
    """A log, read as it grows, and the pages made from it."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.tally = status_tally.Tally()
        self.log = status_read.LogFile(path, self._restart)
        self.last_read_seconds = 0.0

    def _restart(self):
        self.tally = status_tally.Tally()

    @property
    def reads_from_start(self):
        return self.log.reads_from_start

    def refresh(self):
        """Reads the lines appended since the last call."""
        with self.lock:
            started = time.perf_counter()
            # The tally may be replaced when the log starts over.
            self.log.read_new(lambda line: self.tally.take(line),
                              lambda: self.tally.take_unreadable())
            self.last_read_seconds = time.perf_counter() - started

    def respond(self, path, now=None):
        """(content type, body) for one of PATHS."""
        self.refresh()
        with self.lock:
            summary = status_tally.summarize(self.tally, time.time() if now is None else now, {
                "name": os.path.basename(self.path),
                "bytes_read": self.log.offset,
                "reads_from_start": self.log.reads_from_start,
                "last_read_seconds": round(self.last_read_seconds, 6),
            })
        if path == "/status.json":
            return "application/json", (json.dumps(summary, indent=1) + "\n").encode("utf-8")
        return "text/html; charset=utf-8", status_html.render_html(summary).encode("utf-8")
