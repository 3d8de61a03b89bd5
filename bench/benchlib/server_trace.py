"""The wineserver requests of one Windows program, counted by name.

    with ServerTrace(prefix, wine.WINESERVER) as trace:  # the prefix's server, tracing
        counts = trace.count(lambda: prefix.run(...))      # {request name: n}

Every call a Wine process makes to the wineserver is one request, and each
waits on that single-threaded server: their number is what a program of
many small file operations pays under Wine and not on Windows. The trace is
the server's own (`wineserver -d1`, what WINEDEBUG=+server asks of a server
that a traced program starts), read as it is written, so nothing is stored.
Only the requests of the one process are counted: the first process started
from outside Wine while count() runs (its first thread has no parent's start-up
block), with every thread it makes itself; its children (a relaunched
application) and the prefix's services are left out. The server is started
for the trace and restarted plainly afterwards, with the prefix's services.
"""
import re
import subprocess
import threading
from collections import Counter

REQUEST = re.compile(r"^([0-9a-f]{4}): ([a-z_0-9]+)\( ")
REPLY = re.compile(r"^([0-9a-f]{4}): ([a-z_0-9]+)\(\) = ")
FIRST_THREAD = re.compile(r"pid=([0-9a-f]{4}), tid=([0-9a-f]{4}),.* info_size=(\d+)")
NEW_THREAD = re.compile(r"tid=([0-9a-f]{4})")


class ServerTrace:
    def __init__(self, prefix, wineserver):
        self.prefix, self.wineserver = prefix, wineserver
        self._server = None
        self._reset(armed=False)

    def _reset(self, armed):
        self.requests = Counter()
        self._armed = armed
        self._pid = None
        self._threads = set()     # the counted process's thread ids

    def __enter__(self):
        self._restart(["-f", "-d1", "-p"])
        return self

    def __exit__(self, *exc):
        self._stop()
        self._restart(["-p"])
        # The services again, with no pipes of ours (see tests/harness/wine.py).
        self.prefix.run("cmd", "/c", "exit", capture_output=False, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def count(self, start):
        """{request name: count} of the next process started from outside
        Wine while start() runs; start() returns once that process has ended."""
        self._reset(armed=True)
        start()
        # The trace of the process is complete once the server has ended.
        self._stop()
        counted = self.requests
        self._reset(armed=False)
        self._restart(["-f", "-d1", "-p"])
        return counted

    def _restart(self, flags):
        subprocess.run([self.wineserver, "-k"], env=self.prefix.env, stderr=subprocess.DEVNULL)
        subprocess.run([self.wineserver, "-w"], env=self.prefix.env)
        if "-f" not in flags:
            subprocess.run([self.wineserver] + flags, env=self.prefix.env, check=True)
            self._server = None
            return
        self._server = subprocess.Popen([self.wineserver] + flags, env=self.prefix.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, errors="replace")
        self._reader = threading.Thread(target=self._read, args=(self._server.stderr,),
                                        daemon=True)
        self._reader.start()
        # The services, before anything is counted.
        self.prefix.run("cmd", "/c", "exit", capture_output=False, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _stop(self):
        if self._server is None:
            return
        subprocess.run([self.wineserver, "-k"], env=self.prefix.env, stderr=subprocess.DEVNULL)
        self._server.wait(timeout=60)
        self._reader.join(timeout=60)
        self._server = None

    def _read(self, stream):
        for line in stream:
            request = REQUEST.match(line)
            if request:
                tid, name = request.groups()
                if tid in self._threads:
                    self.requests[name] += 1
                continue
            reply = REPLY.match(line)
            if not reply:
                continue
            tid, name = reply.groups()
            if name == "init_first_thread":
                pid, first, info_size = FIRST_THREAD.search(line).groups()
                if self._armed and self._pid is None and info_size == "0":
                    self._pid = pid
                    self._threads.add(first)
                    self.requests[name] += 1
                elif first in self._threads and pid != self._pid:
                    self._threads.discard(first)  # a child's first thread
                    self.requests[name] -= 1
            elif name == "new_thread" and tid in self._threads:
                # Threads of its own, and a child's first thread, which its
                # own first reply takes out again.
                self._threads.add(NEW_THREAD.search(line).group(1))
