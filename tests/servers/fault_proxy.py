"""A TCP proxy of our own between the updater and a real server, which can
cut connections after a number of bytes, stall them, slow them to a rate or
refuse new ones for a while. It counts the bytes it passes on to the client,
so a test can tell how much a download cost.

    proxy = FaultProxy(("127.0.0.1", nginx.port)).start()
    proxy.url("/pkg.zip")             http://127.0.0.1:PORT/pkg.zip
    proxy.cut_at([10 << 20, 20 << 20])  cut the connection that carries the
                                      byte at each of these offsets of all
                                      bytes served (counted over every
                                      connection)
    proxy.rate = 10 << 20             bytes per second, per connection
    proxy.stall(seconds)              no byte passes for that long (None:
                                      until proxy.resume())
    proxy.refuse(seconds)             new connections are reset at once
    proxy.upstream = ("127.0.0.1", p)   where new connections go
    proxy.served, proxy.connections, proxy.cuts_done
    proxy.stop()

Bytes served are counted as they leave the proxy; its socket toward the
client has a small send buffer, so bytes that a cut drops in flight stay few.
"""
import socket
import struct
import threading
import time

from .common import close_socket, quietly

__all__ = ["FaultProxy"]

_CHUNK = 64 * 1024
_SEND_BUFFER = 128 * 1024


class FaultProxy:
    def __init__(self, upstream):
        self.upstream = upstream
        self.host = "127.0.0.1"
        self.port = None
        self.rate = None
        self.served = 0
        self.connections = 0
        self.cuts_done = 0
        self._cuts = []
        self._lock = threading.Lock()
        self._stalled_until = 0.0
        self._refused_until = 0.0
        self._resumed = threading.Event()
        self._resumed.set()
        self._listener = None
        self._stopping = False
        self._sockets = set()
        self._threads = []

    # --- control ------------------------------------------------------
    def url(self, path):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def cut_at(self, offsets):
        with self._lock:
            self._cuts = sorted(o for o in offsets if o > self.served)

    def stall(self, seconds=None):
        with self._lock:
            self._stalled_until = float("inf") if seconds is None else time.monotonic() + seconds
            self._resumed.clear()

    def resume(self):
        with self._lock:
            self._stalled_until = 0.0
            self._resumed.set()

    def refuse(self, seconds):
        self._refused_until = time.monotonic() + seconds

    def reset_counts(self):
        with self._lock:
            self.served = 0
            self.connections = 0
            self.cuts_done = 0

    # --- life -----------------------------------------------------------
    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.host, 0))
        listener.listen(64)
        listener.settimeout(0.2)
        self.port = listener.getsockname()[1]
        self._listener = listener
        self._spawn(self._accept_loop)
        return self

    def stop(self):
        self._stopping = True
        self.resume()
        if self._listener:
            self._listener.close()
        with self._lock:
            sockets = list(self._sockets)
        for s in sockets:
            close_socket(s)
        for t in self._threads:
            t.join(timeout=2)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        t.start()
        self._threads.append(t)

    def _accept_loop(self):
        while not self._stopping:
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            if time.monotonic() < self._refused_until:
                _reset(client)
                continue
            try:
                server = socket.create_connection(self.upstream, timeout=5)
            except OSError:
                # The server is down: the client sees its connection reset.
                _reset(client)
                continue
            server.settimeout(None)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, _SEND_BUFFER)
            with self._lock:
                self.connections += 1
                self._sockets.update((client, server))
            self._spawn(self._pipe_up, client, server)
            self._spawn(self._pipe_down, server, client)

    def _pipe_up(self, client, server):
        try:
            while True:
                data = client.recv(_CHUNK)
                if not data:
                    break
                server.sendall(data)
        except OSError:
            pass
        close_socket(server)

    def _wait_while_stalled(self):
        while not self._stopping:
            with self._lock:
                until = self._stalled_until
            left = until - time.monotonic()
            if left <= 0:
                return
            self._resumed.wait(min(left, 0.2))

    def _pipe_down(self, server, client):
        started = time.monotonic()
        sent_here = 0
        try:
            while True:
                self._wait_while_stalled()
                data = server.recv(_CHUNK)
                if not data:
                    break
                while data:
                    self._wait_while_stalled()
                    with self._lock:
                        room = self._cuts[0] - self.served if self._cuts else len(data)
                    piece = data[:max(0, min(room, len(data)))]
                    if piece:
                        client.sendall(piece)
                        sent_here += len(piece)
                        with self._lock:
                            self.served += len(piece)
                    data = data[len(piece):]
                    with self._lock:
                        cut = bool(self._cuts) and self.served >= self._cuts[0]
                        if cut:
                            self._cuts.pop(0)
                            self.cuts_done += 1
                    if cut:
                        _reset(client)
                        close_socket(server)
                        return
                    if self.rate:
                        due = started + sent_here / float(self.rate)
                        delay = due - time.monotonic()
                        if delay > 0:
                            time.sleep(delay)
        except OSError:
            pass
        close_socket(client)
        close_socket(server)


def _reset(s):
    """Closes with a reset instead of an orderly end, as a broken link does.
    The socket is shut for reading first: that wakes the thread blocked in
    its recv, without which the close would wait for that thread and the
    connection would stay open, silent."""
    def linger_and_shut():
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.shutdown(socket.SHUT_RD)
    quietly(linger_and_shut, s.close)
