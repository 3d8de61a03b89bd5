"""Shared pieces of the test servers: free ports, child processes that are
always ended, waiting for a port, and reproducible large files."""
import atexit
import hashlib
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

__all__ = ["free_port", "wait_for_port", "ChildProcess", "make_file", "md5_of_file",
           "StartError", "openssl", "quietly", "close_socket", "start_retrying_taken_ports",
           "reproducible_bytes"]


class StartError(RuntimeError):
    pass


def start_retrying_taken_ports(name, attempts, launch, taken=("in use",)):
    """Calls launch() until the server serves. A port that another process
    took between free_port() and the server's bind is tried again with new
    ports, up to `attempts` launches; any other failure ends at once. launch
    returns None once the server serves, else what the server said."""
    said = ""
    for _ in range(attempts):
        said = launch()
        if said is None:
            return
        if not any(word in said for word in taken):
            break
    raise StartError("%s did not start: %s" % (name, said[-2000:]))


def free_port(host="127.0.0.1"):
    """A port that was free a moment ago (for servers that cannot bind 0)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def quietly(*steps):
    """Runs each step; a socket already gone fails a step, not the rest."""
    for step in steps:
        try:
            step()
        except OSError:
            pass


def close_socket(sock, shutdown=True):
    """Shuts a socket down both ways, which wakes a thread blocked in its
    recv, and closes it."""
    steps = [lambda: sock.shutdown(socket.SHUT_RDWR)] if shutdown else []
    quietly(*steps, sock.close)


def port_accepts(host, port):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_for_port(host, port, timeout=5.0, process=None):
    """Waits until `port` accepts connections; fails early if `process` died."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if port_accepts(host, port):
            return True
        if process is not None and process.poll() is not None:
            return False
        time.sleep(0.01)
    return False


_children = set()
_children_lock = threading.Lock()


class ChildProcess:
    """A server program run in the foreground in its own process group, so
    that stop() ends it together with every process it forked (nginx
    workers, vsftpd sessions) and nothing else."""

    def __init__(self, argv, cwd=None, env=None, log_path=None):
        self.argv = argv
        self.log_path = log_path
        out = open(log_path, "ab") if log_path else subprocess.DEVNULL
        try:
            self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        finally:
            if log_path:
                out.close()
        with _children_lock:
            _children.add(self)

    @property
    def pid(self):
        return self.proc.pid

    def poll(self):
        return self.proc.poll()

    def output(self):
        if not self.log_path or not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, timeout=3.0):
        with _children_lock:
            _children.discard(self)
        pgid = self.proc.pid  # the group was made for this child alone
        for sig, wait in ((signal.SIGTERM, timeout), (signal.SIGKILL, timeout)):
            try:
                os.killpg(pgid, sig)
            except ProcessLookupError:
                break
            try:
                self.proc.wait(wait)
            except subprocess.TimeoutExpired:
                continue
            # The leader is gone; make sure no forked member outlived it.
            try:
                os.killpg(pgid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            break
        try:
            self.proc.wait(1)
        except subprocess.TimeoutExpired:
            pass


@atexit.register
def _stop_leftovers():
    # Last line of defence when a test run is interrupted.
    with _children_lock:
        left = list(_children)
    for child in left:
        child.stop(timeout=1.0)


def reproducible_bytes(size, seed):
    """`size` bytes of pseudo-random content in memory: the same size and
    seed give the same bytes, other seeds other bytes."""
    out = bytearray()
    block = hashlib.sha256(b"qb-test-bytes-%d" % seed).digest()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block * 64
    return bytes(out[:size])


def _seed_key(seed):
    return hashlib.sha256(b"qb-test-file-%d" % seed).hexdigest()[:32]


def make_file(path, size, seed=0):
    """Writes `size` bytes of reproducible pseudo-random content (the same
    size and seed give the same bytes) and returns its MD5 hex digest.
    AES-CTR of zeros through openssl: about 1 s for 300 MB."""
    key = _seed_key(seed)
    try:
        with open(path, "wb") as out:
            head = subprocess.Popen(["head", "-c", str(size), "/dev/zero"],
                                    stdout=subprocess.PIPE)
            enc = subprocess.run(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", key,
                                  "-iv", "0" * 31 + "1"], stdin=head.stdout, stdout=out,
                                 stderr=subprocess.DEVNULL)
            head.stdout.close()
            head.wait()
        if enc.returncode != 0 or os.path.getsize(path) != size:
            raise OSError("openssl failed")
    except OSError:
        rng = random.Random(key)
        with open(path, "wb") as out:
            left = size
            while left:
                n = min(left, 1 << 20)
                out.write(rng.randbytes(n))
                left -= n
    return md5_of_file(path)


def md5_of_file(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


class FileCache:
    """Large reproducible files, made once per process and shared read-only."""

    def __init__(self):
        self._dir = None
        self._files = {}
        self._lock = threading.Lock()

    def get(self, size, seed=0):
        """(path, md5) of the file with that size and seed."""
        with self._lock:
            key = (size, seed)
            if key not in self._files:
                if self._dir is None:
                    self._dir = tempfile.mkdtemp(prefix="qb-test-files-")
                path = os.path.join(self._dir, "data-%d-%d.bin" % (size, seed))
                self._files[key] = (path, make_file(path, size, seed))
            return self._files[key]

    def drop(self):
        import shutil
        with self._lock:
            if self._dir:
                shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None
            self._files = {}


file_cache = FileCache()
atexit.register(file_cache.drop)


def link_or_copy(src, dst):
    # A hard link, because FTP servers refuse symlinks that leave their root.
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    if os.path.lexists(dst):
        os.remove(dst)
    try:
        os.link(src, dst)
    except OSError:
        shutil.copyfile(src, dst)


class ServedFiles:
    """A server's document root: files put under self.root are served at
    self.url(name)."""

    def path(self, name):
        return os.path.join(self.root, name.lstrip("/"))

    def add_file(self, name, data):
        """Puts `data` (bytes or str) at /name; returns its URL."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return self.url(name)

    def add_large_file(self, name, size, seed=0):
        """Serves a reproducible pseudo-random file of `size` bytes at /name
        (made once per process, linked in); returns (URL, md5 hex)."""
        src, md5 = file_cache.get(size, seed)
        link_or_copy(src, self.path(name))
        return self.url(name), md5


class ChildServer:
    """A server run as a child process (self.child) in a directory of its own
    (self.dir); usable as a context manager."""

    child = None

    def stop(self):
        if self.child:
            self.child.stop()
            self.child = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class FtpCommandLog:
    """Waiting on the commands an FTP server has received (self.command_lines())."""

    def wait_for_command(self, prefix, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            for c in self.command_lines():
                if c.upper().startswith(prefix.upper()):
                    return c
            if time.monotonic() > deadline:
                raise TimeoutError("no command %r; got %r" % (prefix, self.command_lines()))
            time.sleep(0.02)


def openssl(*args, cwd):
    """Runs one openssl command in cwd; a failure raises with its message."""
    r = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], r.stderr.decode(errors="replace")))
