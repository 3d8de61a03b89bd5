"""The record file of the test application quorbin.exe: one UTF-8 line per
event, "event key=value ...", with a "cmdline=" field always last."""
import os
import re
import time


def read_record(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return f.read().decode("utf-8").splitlines()


def wait_for_line(path, prefix, timeout=30, proc=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for line in read_record(path):
            if line.startswith(prefix):
                return line
        if proc is not None and proc.poll() is not None and prefix not in "".join(read_record(path)):
            # the process ended: give the last lines one more read
            for line in read_record(path):
                if line.startswith(prefix):
                    return line
            raise AssertionError("process ended without %r; record: %r" % (prefix, read_record(path)))
        time.sleep(0.05)
    raise AssertionError("no %r line within %ss; record: %r" % (prefix, timeout, read_record(path)))


def field(line, name):
    """Value of name=... in a record line; cmdline= runs to the end."""
    if name == "cmdline":
        return line.split(" cmdline=", 1)[1]
    m = re.search(r"(?:^| )%s=(\S*)" % re.escape(name), line)
    assert m, "no %s= in %r" % (name, line)
    return m.group(1)
