"""Servers on raw sockets that keep every byte a client sends, so that a test
can compare a request with the bytes it must be, not with what a parser made
of them.

    with RawHttpServer(reply=ok_reply(b"body")) as server:
        ... the client fetches server.url("/x") ...
        server.received()      [bytes of connection 1, bytes of connection 2, ...]

RawHttpServer reads one request per connection (the head up to its empty
line, then as many body bytes as its Content-Length says), sends `reply`
(bytes, or a callable(request bytes) -> bytes) and closes the connection. It
serves as an origin server and, since it takes any request target, as the
proxy of a client that is told to use it.

    with RawFtpServer({"f.bin": data}) as server:
        ... the client fetches server.url("f.bin") ...
        server.received()      [control-connection bytes of each session]

RawFtpServer answers the control commands of one anonymous read-only
session with fixed replies (USER 331, PASS 230, TYPE 200, SIZE 213, REST 350,
PORT "200 PORT command successful.", PASV 227, RETR over the data connection,
QUIT 221; anything else 502) and records the control bytes exactly as they
came. Data connections are not recorded.
"""
import socket
import threading
import time

from .common import quietly

__all__ = ["RawHttpServer", "RawFtpServer", "ok_reply"]


def ok_reply(body, extra_headers=b""):
    """A complete HTTP/1.1 200 answer that closes its connection."""
    return (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Length: %d\r\n%sConnection: close\r\n\r\n" % (len(body), extra_headers) + body)


class _RawServer:
    """Accepts connections on 127.0.0.1 and serves each in a thread;
    `_serve(sock, capture)` appends what arrives to `capture` (a bytearray)."""

    def __init__(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self.errors = []
        self._captures = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._accept_thread = None
        self._connection_threads = []
        self._sockets = set()

    def received(self, timeout=5.0):
        """The bytes received on each connection, in the order of acceptance,
        once every connection has ended (or `timeout` seconds have passed)."""
        deadline = time.monotonic() + timeout
        for t in list(self._connection_threads):
            t.join(max(0.0, deadline - time.monotonic()))
        with self._lock:
            return [bytes(c) for c in self._captures]

    def start(self):
        self._accept_thread = threading.Thread(target=self._accept_loop, daemon=True,
                                               name="raw-accept")
        self._accept_thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._accept_thread.join(5)
        with self._lock:
            open_sockets = list(self._sockets)
        for sock in open_sockets:
            quietly(lambda: sock.shutdown(socket.SHUT_RDWR))
        for t in list(self._connection_threads):
            t.join(5)
        self._listener.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            capture = bytearray()
            with self._lock:
                self._captures.append(capture)
                self._sockets.add(sock)
            t = threading.Thread(target=self._run, args=(sock, capture), daemon=True)
            self._connection_threads.append(t)
            t.start()

    def _run(self, sock, capture):
        sock.settimeout(10)
        try:
            self._serve(sock, capture)
        except OSError:
            pass  # the client went away; what it sent is kept
        except Exception as e:  # a fault of the server itself: the test sees it
            self.errors.append(repr(e))
        finally:
            with self._lock:
                self._sockets.discard(sock)
            sock.close()

    def _recv(self, sock, capture):
        data = sock.recv(65536)
        capture += data
        return data


class RawHttpServer(_RawServer):
    def __init__(self, reply=ok_reply(b"")):
        super().__init__()
        self.reply = reply

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def _serve(self, sock, capture):
        while b"\r\n\r\n" not in capture:
            if not self._recv(sock, capture):
                return
        head, _, body = bytes(capture).partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip() or b"0")
        while len(body) < length:
            data = self._recv(sock, capture)
            if not data:
                return
            body += data
        reply = self.reply(bytes(capture)) if callable(self.reply) else self.reply
        sock.sendall(reply)
        sock.shutdown(socket.SHUT_WR)


class RawFtpServer(_RawServer):
    def __init__(self, files):
        super().__init__()
        self.files = dict(files)

    def url(self, name):
        return "ftp://127.0.0.1:%d/%s" % (self.port, name)

    def _serve(self, sock, capture):
        reader = _Lines(lambda: self._recv(sock, capture))
        send = lambda text: sock.sendall(text.encode("latin-1") + b"\r\n")  # noqa: E731
        send("220 raw capture")
        data_to, passive, offset = None, None, 0
        while True:
            line = reader.next_line()
            if line is None:
                return
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            name = arg.lstrip("/")
            if verb == "USER":
                send("331 Password required.")
            elif verb == "PASS":
                send("230 Logged in.")
            elif verb == "TYPE":
                send("200 Type set.")
            elif verb == "SIZE" and name in self.files:
                send("213 %d" % len(self.files[name]))
            elif verb == "REST" and arg.isdigit():
                offset = int(arg)
                send("350 Restarting at %d." % offset)
            elif verb == "PORT":
                n = [int(x) for x in arg.split(",")]
                data_to = ("%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5])
                send("200 PORT command successful.")
            elif verb == "PASV":
                passive = socket.socket()
                passive.bind(("127.0.0.1", 0))
                passive.listen(1)
                p = passive.getsockname()[1]
                send("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (p // 256, p % 256))
            elif verb == "RETR" and name in self.files and (data_to or passive):
                send("150 Opening BINARY mode data connection.")
                if passive:
                    passive.settimeout(10)
                    data, _ = passive.accept()
                    passive.close()
                else:
                    data = socket.create_connection(data_to, timeout=10)
                try:
                    data.sendall(self.files[name][offset:])
                finally:
                    data.close()
                send("226 Transfer complete.")
                data_to, passive, offset = None, None, 0
            elif verb == "QUIT":
                send("221 Goodbye.")
                return
            else:
                send("502 Command not implemented.")


class _Lines:
    """CRLF-ended lines from a receive function that returns b"" at the end."""

    def __init__(self, recv):
        self._recv = recv
        self._buf = b""

    def next_line(self):
        while b"\r\n" not in self._buf:
            data = self._recv()
            if not data:
                return None
            self._buf += data
        line, _, self._buf = self._buf.partition(b"\r\n")
        return line.decode("latin-1")
