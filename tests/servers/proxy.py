"""tinyproxy as the HTTP proxy of the tests, on 127.0.0.1 and a free port,
run in the foreground from a generated config. Its log names every request
it forwarded, so a test can prove that a download went through it.

    proxy = TinyProxy().start()
    proxy.address            "127.0.0.1:PORT" (the form WinINet's ProxyServer takes)
    proxy.requests()         ["GET http://127.0.0.1:8080/f HTTP/1.1", "CONNECT localhost:443 HTTP/1.1"]
    proxy.stop()

Forwarded requests carry "Via: 1.1 qb-test-proxy (tinyproxy/...)".
"""
import os
import pwd
import re
import shutil
import tempfile
import time

from .common import ChildProcess, ChildServer, free_port, start_retrying_taken_ports, wait_for_port

__all__ = ["TinyProxy"]

TINYPROXY = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
VIA_NAME = "qb-test-proxy"

_REQUEST = re.compile(r"Request \(file descriptor \d+\): (.*)$")


class TinyProxy(ChildServer):
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qb-proxy-")
        self.host = "127.0.0.1"
        self.port = None
        self.child = None

    def _config(self):
        d = self.dir
        lines = [
            "Port %d" % self.port,
            "Listen 127.0.0.1",
            "Timeout 60",
            'LogFile "%s/tinyproxy.log"' % d,
            "LogLevel Info",
            'PidFile "%s/tinyproxy.pid"' % d,
            "MaxClients 64",
            "Allow 127.0.0.1",
            'ViaProxyName "%s"' % VIA_NAME,
        ]
        if os.geteuid() == 0:
            # Running as root it would switch to its own system user, which
            # cannot write our private log directory.
            lines += ["User root", "Group root"]
        else:
            name = pwd.getpwuid(os.geteuid()).pw_name
            lines += ["User %s" % name]
        return "\n".join(lines) + "\n"

    def start(self, attempts=5):
        start_retrying_taken_ports("tinyproxy", attempts, self._launch)
        return self

    def _launch(self):
        self.port = free_port()
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write(self._config())
        log = os.path.join(self.dir, "tinyproxy.log")
        if os.path.exists(log):
            os.remove(log)
        self.child = ChildProcess([TINYPROXY, "-d", "-c", conf],
                                  log_path=os.path.join(self.dir, "stderr.log"))
        if wait_for_port(self.host, self.port, 5, self.child):
            return None
        said = self.child.output() + self.log_text()
        self.child.stop()
        self.child = None
        return said

    @property
    def address(self):
        return "%s:%d" % (self.host, self.port)

    @property
    def url(self):
        return "http://" + self.address

    def log_text(self):
        p = os.path.join(self.dir, "tinyproxy.log")
        if not os.path.exists(p):
            return ""
        with open(p, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def requests(self):
        """Request lines as the proxy received them, oldest first."""
        out = []
        for line in self.log_text().splitlines():
            m = _REQUEST.search(line)
            if m:
                out.append(m.group(1).strip())
        return out

    def wait_for_request(self, substring, timeout=5.0):
        """The first logged request line containing `substring`."""
        deadline = time.monotonic() + timeout
        while True:
            for line in self.requests():
                if substring in line:
                    return line
            if time.monotonic() > deadline:
                raise TimeoutError("no proxied request with %r; log:\n%s"
                                   % (substring, self.log_text()[-2000:]))
            time.sleep(0.02)
