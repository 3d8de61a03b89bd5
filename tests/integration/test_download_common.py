"""Helpers shared by the download engine's integration tests."""
import os
import re
import time

from tests.harness.builds import qbtool_path

MARKER = "56656C6D6F726961-86C36F73-2C25-4a7d-91EA-F5581018A42D".encode("utf-16-le")


def qbtool_exe(win32_dir):
    return qbtool_path(win32_dir, windows=True)


class Result:
    def __init__(self, completed, elapsed, log_path):
        self.returncode = completed.returncode
        self.stdout = completed.stdout.decode(errors="replace")
        self.stderr = completed.stderr.decode(errors="replace")
        self.elapsed = elapsed
        self.fields = dict(re.findall(r"^([a-z ]+): (.*?)\r?$", self.stdout, re.M))
        self.log = ""
        if log_path and os.path.exists(log_path):
            with open(log_path, "rb") as f:
                self.log = f.read().decode("latin-1")

    @property
    def status(self):
        return self.fields.get("status")

    @property
    def received(self):
        return int(self.fields.get("received", "-1"))

    def __repr__(self):
        return "rc=%d\n%s\n%s\nlog:\n%s" % (self.returncode, self.stdout, self.stderr, self.log)


def download(prefix, win32_dir, url, target, *options, tmp_path=None, timeout=120):
    """Runs `qbtool.exe download URL TARGET OPTIONS` with the engine's log on."""
    log_path = None
    args = [url, prefix.windows_path(str(target))] + list(options)
    if tmp_path is not None:
        log_path = os.path.join(str(tmp_path), "engine-%d.log" % time.monotonic_ns())
        args += ["--log", prefix.windows_path(log_path)]
    start = time.monotonic()
    completed = prefix.run(qbtool_exe(win32_dir), "download", *args, timeout=timeout)
    return Result(completed, time.monotonic() - start, log_path)


def parse_resume_record(data, content_length):
    """(blocks, record length) of a file that ends in a resume record."""
    assert data.endswith(MARKER)
    length = int.from_bytes(data[-110:-106], "little")
    start = len(data) - 110 - length
    n = int.from_bytes(data[start:start + 4], "little")
    assert length == 4 + 32 * n
    assert start == content_length
    blocks = []
    for k in range(n):
        b = data[start + 4 + 32 * k:start + 36 + 32 * k]
        blocks.append(dict(claimed=int.from_bytes(b[0:4], "little"),
                           active=int.from_bytes(b[4:8], "little"),
                           start=int.from_bytes(b[8:16], "little", signed=True),
                           end=int.from_bytes(b[16:24], "little", signed=True),
                           received=int.from_bytes(b[24:32], "little", signed=True)))
    return blocks, 114 + 32 * n


def read_resume_record(path, content_length):
    """The blocks of the record at the end of a (possibly huge) file."""
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        f.seek(size - 110)
        tail = f.read(110)
        assert tail[4:] == MARKER
        length = int.from_bytes(tail[:4], "little")
        start = size - 110 - length
        assert start == content_length
        f.seek(start)
        record = f.read(length)
    blocks, _ = parse_resume_record(record + tail, 0)
    return blocks
