#!/usr/bin/python3
"""A scriptable HTTP/1.1 test server (Python standard library only).

It records every request exactly as it arrived (raw request line, raw header
lines in order, body) and answers each path by a behaviour that the test sets.
It is meant to misbehave on request: wrong or missing sizes, cut bodies, slow
bodies, ranges honoured or ignored, HTTP/1.0 status lines, raw bytes.

In-process use (what the pytest fixtures do):

    server = HttpTestServer().start()
    server.route("/pkg.zip", body=data, ranges=True, last_modified=0)
    server.route("/gone", status=404)
    server.route("/r", status=302, location=server.url("/pkg.zip"))
    server.route("/flaky", script=[dict(status=503), dict(body=b"ok")])
    server.route("/calc", handler=lambda request: dict(body=request.body))
    ... run the client against server.url("/pkg.zip") ...
    server.requests          # list of Request, in arrival order
    server.stop()

Behaviour keywords of route() (all optional):
    status          int, default 200 (302 when location is given)
    reason          reason phrase, default the standard one for the status
    version         status-line protocol, "HTTP/1.1" (default) or "HTTP/1.0"
    body            bytes or str (UTF-8), default empty
    body_file       path of a file to send as the body (streamed, not loaded)
    virtual_size    a body of that many bytes computed on the fly (any size,
                    e.g. beyond 4 GiB, no storage); virtual_content(start,
                    length) gives the expected bytes of any range
    content_type    default "application/octet-stream"; None omits the header
    content_length  "auto" (default: the number of body bytes of the answer),
                    None (no header), an int (sent as given, may be wrong) or
                    a str sent verbatim ("-5", "abc")
    ranges          True: honour "Range: bytes=..." with 206 and
                    Content-Range (416 when unsatisfiable); default False
                    (the Range header is ignored and the whole body is sent)
    accept_ranges   "auto" (default: "bytes" when ranges, else no header),
                    None (no header) or the header value to send ("none")
    last_modified   None, a str sent verbatim, or seconds since the epoch
    content_disposition  header value, e.g. 'attachment; filename="a b.zip"'
    location        Location header value
    headers         extra headers: dict or list of (name, value), in order
    chunked         True: Transfer-Encoding: chunked (no Content-Length
                    unless content_length is an int or str)
    gzip            True: Content-Encoding: gzip, body gzip-compressed;
                    "auto": only when the request's Accept-Encoding names gzip
    delay           seconds to wait before the status line
    hold            a threading.Event that the answer waits for before its
                    status line (or until the server stops): the test decides
                    when answers go, with no timing window
    rate            body speed in bytes per second (None: as fast as possible)
    chunk_size      bytes per write (default 65536)
    cut_after       send only this many body bytes, then close the connection
    keep_alive      None (default: by the request's version and Connection
                    header; closed when content_length is not "auto" and the
                    body is not chunked, since then only the close ends the
                    body), True (keep open) or False (close after the answer,
                    with "Connection: close")
    raw             bytes sent verbatim as the whole answer (no other
                    behaviour applies); the connection closes afterwards
                    unless keep_alive is True
    drop            True: read the request, then close without any answer
    script          list of behaviour dicts: the n-th request of the route
                    gets entry n; the last entry repeats
    handler         callable(Request) -> behaviour dict, or None for 404

A handler or script that raises (or names an unknown behaviour) gets the
client a "500 Test Server Error" and leaves its traceback in server.errors;
the pytest fixtures fail the test at teardown when that list is not empty.

Unknown paths get 404 (or, with a static root, the file under it, ranges
honoured). A route matches the request target exactly first, then the path
without its query string.

Command line (for benchmarks and manual runs), from the repository's root:
    python3 -m tests.servers.http_server [--port N] [--root DIR]
        [--cert PEM --key PEM] [--routes JSON] [--control]
prints "PORT <n>" on stdout once listening and serves until terminated.
With --control, POST /__control/route {"path": ..., behaviour...} sets a
route (body as "body" text or "body_b64") and GET /__control/requests returns
the recorded requests as JSON.
"""
import base64
import email.utils
import gzip as gzip_module
import http.client
import json
import os
import selectors
import socket
import ssl
import sys
import threading
import time
import traceback
import urllib.parse

from .common import close_socket

__all__ = ["HttpTestServer", "Request", "virtual_content"]

_MAX_HEAD = 256 * 1024


class Request:
    """One request as received."""

    def __init__(self, raw_head, body, connection, index_on_connection, client):
        self.raw_head = raw_head
        head = raw_head.decode("latin-1")
        lines = head.split("\r\n") if "\r\n" in head else head.split("\n")
        while lines and lines[-1] == "":
            lines.pop()
        self.request_line = lines[0] if lines else ""
        self.header_lines = lines[1:]
        self.headers = []
        for line in self.header_lines:
            name, _, value = line.partition(":")
            self.headers.append((name, value.strip()))
        parts = self.request_line.split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.version = parts[2] if len(parts) > 2 else ""
        split = urllib.parse.urlsplit(self.target)
        self.path = split.path if split.scheme else self.target.partition("?")[0]
        self.query = split.query if split.scheme else self.target.partition("?")[2]
        self.body = body
        self.connection = connection
        self.index_on_connection = index_on_connection
        self.client = client
        self.time = time.monotonic()
        # Filled in while and after the answer is sent.
        self.status = None
        self.body_bytes_sent = 0
        self.completed = False

    def header(self, name, default=None):
        """Value of the first header of that name (case ignored)."""
        lname = name.lower()
        for n, v in self.headers:
            if n.lower() == lname:
                return v
        return default

    def header_names(self):
        return [n for n, _ in self.headers]

    @property
    def range(self):
        return self.header("Range")

    def to_json(self):
        return {
            "request_line": self.request_line, "header_lines": self.header_lines,
            "body_b64": base64.b64encode(self.body).decode(), "connection": self.connection,
            "status": self.status, "body_bytes_sent": self.body_bytes_sent,
            "completed": self.completed,
        }

    def __repr__(self):
        return "<Request %r on #%d>" % (self.request_line, self.connection)


_MIX = 0x9E3779B97F4A7C15


def virtual_content(start, length):
    """Bytes [start, start + length) of the virtual body: every 8-byte word
    holds its own index, mixed, so that any misplaced piece shows; any
    offset (beyond 4 GiB too) is computed without storage."""
    first, last = start // 8, (start + length + 7) // 8
    words = b"".join(((w * _MIX) & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little")
                     for w in range(first, last))
    skip = start - first * 8
    return words[skip:skip + length]


class _Body:
    """Body bytes from memory, a file or the virtual body, sliceable without
    loading a file."""

    def __init__(self, data=None, path=None, virtual=None):
        self.data = data
        self.path = path
        self.virtual = virtual
        if virtual is not None:
            self.size = virtual
        else:
            self.size = len(data) if data is not None else os.path.getsize(path)

    def chunks(self, start, length, chunk_size):
        if self.virtual is not None:
            pos, end = start, start + length
            while pos < end:
                n = min(chunk_size, end - pos)
                yield virtual_content(pos, n)
                pos += n
            return
        if self.data is not None:
            view = memoryview(self.data)
            end = start + length
            pos = start
            while pos < end:
                n = min(chunk_size, end - pos)
                yield view[pos:pos + n]
                pos += n
            return
        with open(self.path, "rb") as f:
            f.seek(start)
            left = length
            while left > 0:
                block = f.read(min(chunk_size, left))
                if not block:
                    break
                left -= len(block)
                yield block


def _parse_range(value, size):
    """(start, end) inclusive of a single "bytes=" range, "bad" when it is
    unsatisfiable, None when the header is not a usable single range."""
    if not value or not value.strip().lower().startswith("bytes="):
        return None
    ranges = value.strip()[6:].strip()
    if "," in ranges:
        return None
    first, dash, last = ranges.partition("-")
    if not dash:
        return None
    first, last = first.strip(), last.strip()
    try:
        if first == "":
            n = int(last)
            if n <= 0:
                return "bad"
            return (max(0, size - n), size - 1)
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start < 0 or start >= size or end < start:
        return "bad"
    return (start, min(end, size - 1))


class HttpTestServer:
    """The server. start() binds 127.0.0.1 on a free port and returns self."""

    def __init__(self, host="127.0.0.1", port=0, ssl_context=None, url_host=None,
                 root=None, control=False):
        self.host = host
        self.ssl_context = ssl_context
        self.url_host = url_host or host
        self.root = root
        self.control = control
        self.requests = []
        self.tls_errors = []
        self.errors = []
        self.max_concurrent = 0
        self.connections = 0
        self._routes = {}
        self._route_hits = {}
        self._lock = threading.Lock()
        self._active = set()
        self._threads = []
        self._stopping = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, port))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self._accept_thread = None

    # -- control from the test ------------------------------------------

    @property
    def scheme(self):
        return "https" if self.ssl_context else "http"

    @property
    def base_url(self):
        return "%s://%s:%d" % (self.scheme, self.url_host, self.port)

    def url(self, path="/"):
        if not path.startswith("/"):
            path = "/" + path
        return self.base_url + path

    def route(self, path, **behaviour):
        """Sets how `path` is answered (see the module docstring)."""
        unknown = set(behaviour) - _KNOWN
        if unknown:
            raise TypeError("unknown behaviour: %s" % ", ".join(sorted(unknown)))
        with self._lock:
            self._routes[path] = behaviour
            self._route_hits[path] = 0
        return self.url(path)

    def unroute(self, path):
        with self._lock:
            self._routes.pop(path, None)

    def clear_requests(self):
        with self._lock:
            del self.requests[:]

    def requests_for(self, path):
        with self._lock:
            return [r for r in self.requests if r.path == path]

    def wait_for_requests(self, count, timeout=5.0, path=None):
        """Waits until `count` requests (to `path`, if given) have arrived."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.requests_for(path) if path else list(self.requests)
            if len(got) >= count:
                return got
            time.sleep(0.01)
        raise TimeoutError("expected %d requests, got %d" % (count, len(got)))

    # -- life ---------------------------------------------------------------

    def start(self):
        self._accept_thread = threading.Thread(target=self._accept_loop, daemon=True,
                                               name="http-test-accept")
        self._accept_thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._accept_thread:
            self._accept_thread.join(5)
        try:
            self._listener.close()
        except OSError:
            pass
        with self._lock:
            active = list(self._active)
        for sock in active:
            close_socket(sock)
        for t in list(self._threads):
            t.join(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self):
        sel = selectors.DefaultSelector()
        sel.register(self._listener, selectors.EVENT_READ)
        try:
            while not self._stopping.is_set():
                if not sel.select(timeout=0.05):
                    continue
                try:
                    conn, addr = self._listener.accept()
                except OSError:
                    continue
                with self._lock:
                    self.connections += 1
                    serial = self.connections
                    self._active.add(conn)
                    self.max_concurrent = max(self.max_concurrent, len(self._active))
                    self._threads = [t for t in self._threads if t.is_alive()]
                t = threading.Thread(target=self._serve_connection, args=(conn, addr, serial),
                                     daemon=True, name="http-test-conn-%d" % serial)
                self._threads.append(t)
                t.start()
        finally:
            sel.close()

    # -- one connection -------------------------------------------------------

    def _serve_connection(self, conn, addr, serial):
        sock = conn
        try:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.ssl_context:
                conn.settimeout(10)
                try:
                    sock = self.ssl_context.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    with self._lock:
                        self.tls_errors.append(str(e))
                    return
                with self._lock:
                    self._active.discard(conn)
                    self._active.add(sock)
                sock.settimeout(None)
            reader = _Reader(sock)
            index = 0
            while not self._stopping.is_set():
                head = reader.read_head()
                if head is None:
                    return
                request = Request(head, b"", serial, index, addr)
                request.body = self._read_body(reader, request)
                index += 1
                with self._lock:
                    self.requests.append(request)
                try:
                    keep = self._answer(sock, request)
                except (OSError, ssl.SSLError):
                    raise
                except Exception:
                    # A fault in the test's script or handler: keep it for the
                    # test to see, and answer 500 rather than hang the client.
                    with self._lock:
                        self.errors.append(traceback.format_exc())
                    sock.sendall(b"HTTP/1.1 500 Test Server Error\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
                    return
                if not keep:
                    return
        except (OSError, ValueError, ssl.SSLError):
            return
        finally:
            with self._lock:
                self._active.discard(sock)
                self._active.discard(conn)
            close_socket(sock, shutdown=not isinstance(sock, ssl.SSLSocket))

    def _read_body(self, reader, request):
        te = (request.header("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            out = bytearray()
            while True:
                line = reader.read_line()
                if line is None:
                    break
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while True:  # trailers
                        t = reader.read_line()
                        if not t:
                            break
                    break
                out += reader.read_exact(size)
                reader.read_line()
            return bytes(out)
        length = request.header("Content-Length")
        if length is not None:
            try:
                n = int(length)
            except ValueError:
                n = 0
            if n > 0:
                return reader.read_exact(n)
        return b""

    def _behaviour_for(self, request):
        with self._lock:
            key = request.target if request.target in self._routes else request.path
            b = self._routes.get(key)
            if b is not None:
                hit = self._route_hits.get(key, 0)
                self._route_hits[key] = hit + 1
        if b is None:
            if self.control and request.path.startswith("/__control/"):
                return self._control(request)
            if self.root:
                return self._static(request)
            return {"status": 404, "body": b"not found\n", "content_type": "text/plain"}
        if "script" in b:
            script = b["script"]
            b = dict(script[min(hit, len(script) - 1)])
        elif "handler" in b:
            b = b["handler"](request)
            if b is None:
                b = {"status": 404, "body": b"not found\n", "content_type": "text/plain"}
        return b

    def _static(self, request):
        rel = urllib.parse.unquote(request.path).lstrip("/")
        full = os.path.realpath(os.path.join(self.root, rel))
        root = os.path.realpath(self.root)
        if (full != root and not full.startswith(root + os.sep)) or not os.path.isfile(full):
            return {"status": 404, "body": b"not found\n", "content_type": "text/plain"}
        return {"body_file": full, "ranges": True,
                "last_modified": os.path.getmtime(full)}

    def _control(self, request):
        if request.path == "/__control/route" and request.method == "POST":
            behaviour = json.loads(request.body.decode("utf-8"))
            path = behaviour.pop("path")
            if "body_b64" in behaviour:
                behaviour["body"] = base64.b64decode(behaviour.pop("body_b64"))
            if "headers" in behaviour and isinstance(behaviour["headers"], list):
                behaviour["headers"] = [tuple(h) for h in behaviour["headers"]]
            self.route(path, **behaviour)
            return {"status": 204}
        if request.path == "/__control/requests":
            with self._lock:
                data = [r.to_json() for r in self.requests if not r.path.startswith("/__control/")]
            return {"body": json.dumps(data), "content_type": "application/json"}
        return {"status": 404}

    def _answer(self, sock, request):
        """Sends the answer; returns whether the connection stays open."""
        b = self._behaviour_for(request)
        unknown = set(b) - _KNOWN
        if unknown:
            raise TypeError("unknown behaviour: %s" % ", ".join(sorted(unknown)))
        if b.get("delay") and self._stopping.wait(b["delay"]):
            return False
        if b.get("hold") is not None:
            while not b["hold"].wait(0.05):
                if self._stopping.is_set():
                    return False

        client_keep = _client_wants_keep_alive(request)
        keep = b.get("keep_alive")
        if keep is None:
            keep = client_keep

        if b.get("drop"):
            request.completed = True
            return False
        if b.get("raw") is not None:
            sock.sendall(b["raw"])
            request.completed = True
            return bool(b.get("keep_alive"))

        location = b.get("location")
        status = b.get("status", 302 if location else 200)
        version = b.get("version", "HTTP/1.1")
        if version == "HTTP/1.0" and b.get("keep_alive") is None:
            keep = False

        body = b.get("body", b"")
        if isinstance(body, str):
            body = body.encode("utf-8")
        if b.get("virtual_size") is not None:
            source = _Body(virtual=b["virtual_size"])
        elif b.get("body_file"):
            source = _Body(path=b["body_file"])
        else:
            source = _Body(data=body)

        extra = []
        gz = b.get("gzip")
        if gz == "auto":
            gz = "gzip" in (request.header("Accept-Encoding") or "").lower()
        if gz:
            raw = b"".join(bytes(c) for c in source.chunks(0, source.size, 1 << 20))
            source = _Body(data=gzip_module.compress(raw, 6, mtime=0))
            extra.append(("Content-Encoding", "gzip"))

        start, length = 0, source.size
        content_range = None
        ranges = b.get("ranges", False)
        if ranges and status == 200 and request.range is not None:
            r = _parse_range(request.range, source.size)
            if r == "bad":
                status = 416
                content_range = "bytes */%d" % source.size
                source = _Body(data=b"")
                length = 0
            elif r is not None:
                status = 206
                start, end = r
                length = end - start + 1
                content_range = "bytes %d-%d/%d" % (start, end, source.size)
        if request.method == "HEAD":
            send_body = False
        else:
            send_body = status not in (204, 304) and not (100 <= status < 200)

        reason = b.get("reason")
        if reason is None:
            reason = http.client.responses.get(status, "Status")
        request.status = status
        head = ["%s %d %s" % (version, status, reason)]
        head.append("Date: " + email.utils.formatdate(usegmt=True))
        head.append("Server: qb-test-http")
        ctype = b.get("content_type", "application/octet-stream")
        if ctype is not None:
            head.append("Content-Type: " + ctype)
        chunked = bool(b.get("chunked"))
        cl = b.get("content_length", "auto")
        if cl == "auto":
            if not chunked and status not in (204, 304):
                head.append("Content-Length: %d" % length)
        elif cl is not None:
            head.append("Content-Length: %s" % cl)
        if chunked:
            head.append("Transfer-Encoding: chunked")
        if content_range:
            head.append("Content-Range: " + content_range)
        ar = b.get("accept_ranges", "auto")
        if ar == "auto":
            ar = "bytes" if ranges else None
        if ar is not None:
            head.append("Accept-Ranges: " + ar)
        lm = b.get("last_modified")
        if lm is not None:
            head.append("Last-Modified: " + (lm if isinstance(lm, str)
                                             else email.utils.formatdate(lm, usegmt=True)))
        if b.get("content_disposition") is not None:
            head.append("Content-Disposition: " + b["content_disposition"])
        if location is not None:
            head.append("Location: " + location)
        for name, value in extra:
            head.append("%s: %s" % (name, value))
        headers = b.get("headers") or []
        if isinstance(headers, dict):
            headers = list(headers.items())
        for name, value in headers:
            head.append("%s: %s" % (name, value))
        cut = b.get("cut_after")
        if not chunked and cl != "auto" and b.get("keep_alive") is None:
            # Without a true length only the close can end the body.
            keep = False
        if not keep or cut is not None:
            head.append("Connection: close")
            keep = False
        elif version == "HTTP/1.0":
            head.append("Connection: keep-alive")
        sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))

        if send_body:
            if cut is not None:
                length = min(length, cut)
            rate = b.get("rate")
            chunk_size = b.get("chunk_size", 65536)
            if rate:
                chunk_size = max(1, min(chunk_size, int(rate / 20) or 1))
            began = time.monotonic()
            sent = 0
            for piece in source.chunks(start, length, chunk_size):
                if self._stopping.is_set():
                    return False
                if rate:
                    due = began + sent / rate
                    wait = due - time.monotonic()
                    if wait > 0 and self._stopping.wait(wait):
                        return False
                if chunked:
                    sock.sendall(b"%x\r\n" % len(piece) + bytes(piece) + b"\r\n")
                else:
                    sock.sendall(piece)
                sent += len(piece)
                request.body_bytes_sent = sent
            if cut is not None:
                request.completed = True
                return False
            if chunked:
                sock.sendall(b"0\r\n\r\n")
        request.completed = True
        return keep


_KNOWN = {
    "status", "reason", "version", "body", "body_file", "virtual_size", "content_type", "content_length",
    "ranges", "accept_ranges", "last_modified", "content_disposition", "location",
    "headers", "chunked", "gzip", "delay", "hold", "rate", "chunk_size", "cut_after",
    "keep_alive", "raw", "drop", "script", "handler",
}


def _client_wants_keep_alive(request):
    conn = (request.header("Connection") or "").lower()
    if request.version == "HTTP/1.1":
        return "close" not in conn
    return "keep-alive" in conn


class _Reader:
    """Buffered reads of heads and bodies from a socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buf += data
        return True

    def read_head(self):
        """The next request head (through its empty line), None at the end."""
        while True:
            # Empty lines between requests are allowed and skipped.
            while self.buf[:1] in (b"\r", b"\n") and self.buf:
                if self.buf.startswith(b"\r") and len(self.buf) < 2:
                    break
                self.buf = self.buf[2:] if self.buf.startswith(b"\r\n") else self.buf[1:]
            ends = [(i, len(sep)) for sep in (b"\r\n\r\n", b"\n\n")
                    for i in [self.buf.find(sep)] if i >= 0]
            if ends:
                i, n = min(ends)
                head, self.buf = self.buf[:i + n], self.buf[i + n:]
                return head
            if len(self.buf) > _MAX_HEAD or not self._fill():
                return None

    def read_line(self):
        while b"\n" not in self.buf:
            if not self._fill():
                return None
        line, _, self.buf = self.buf.partition(b"\n")
        return line.rstrip(b"\r")

    def read_exact(self, n):
        while len(self.buf) < n:
            if not self._fill():
                break
        data, self.buf = self.buf[:n], self.buf[n:]
        return data


def main(argv):
    import argparse
    import signal
    p = argparse.ArgumentParser(description="scriptable HTTP test server")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--root")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--url-host")
    p.add_argument("--routes", help="JSON file: {path: behaviour}")
    p.add_argument("--control", action="store_true")
    a = p.parse_args(argv[1:])
    ctx = None
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
    server = HttpTestServer(a.host, a.port, ssl_context=ctx, url_host=a.url_host,
                            root=a.root, control=a.control)
    if a.routes:
        with open(a.routes) as f:
            for path, behaviour in json.load(f).items():
                if "body_b64" in behaviour:
                    behaviour["body"] = base64.b64decode(behaviour.pop("body_b64"))
                server.route(path, **behaviour)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    server.start()
    sys.stdout.write("PORT %d\n" % server.port)
    sys.stdout.flush()
    done.wait()
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
