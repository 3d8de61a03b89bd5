"""nginx as a real static file server for the tests (byte ranges, keep-alive,
HTTPS), run in the foreground from a generated config in a temporary
directory. Every request lands in an access log that tests can read.

    server = NginxServer(tls=ca).start()     # ca: a TestCA, or None
    url = server.add_file("a.zip", data)
    url, md5 = server.add_large_file("big.bin", 300 << 20, seed=1)
    server.url("a.zip"), server.https_url("a.zip")   # https on localhost
    server.access_log()    # [{"request": "GET /a.zip HTTP/1.1", "status": 206,
                           #   "bytes": 100, "range": "bytes=0-99", ...}]
    server.stop()

http_conf is put into the http block as it is, for a server block of the
test's own (such as the one tools/publish --nginx-conf writes).
"""
import os
import shutil
import tempfile

from common import ChildProcess, ChildServer, ServedFiles, StartError, free_port, wait_for_port

__all__ = ["NginxServer"]

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

_LOG_FIELDS = ["connection", "connection_requests", "request", "status", "bytes",
               "range", "user_agent", "via", "request_time"]


class NginxServer(ChildServer, ServedFiles):
    def __init__(self, tls=None, limit_rate=None, workers=2, extra_server_conf="", http_conf=""):
        self.tls = tls
        self.http_conf = http_conf
        self.limit_rate = limit_rate
        self.workers = workers
        self.extra_server_conf = extra_server_conf
        self.dir = tempfile.mkdtemp(prefix="qb-nginx-")
        self.root = os.path.join(self.dir, "root")
        os.makedirs(self.root)
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(self.dir, "tmp", sub))
        self.port = None
        self.https_port = None
        self.host = "127.0.0.1"
        self.child = None

    def _config(self):
        d = self.dir
        fields = ["$connection", "$connection_requests", '"$request"', "$status",
                  "$body_bytes_sent", '"$http_range"', '"$http_user_agent"', '"$http_via"',
                  "$request_time"]
        listen = "listen 127.0.0.1:%d;\n" % self.port
        tls = ""
        if self.tls:
            listen += "    listen 127.0.0.1:%d ssl;\n" % self.https_port
            tls = ("ssl_certificate %s;\n    ssl_certificate_key %s;\n"
                   % (self.tls.cert_pem, self.tls.key_pem))
        rate = "limit_rate %s;\n" % self.limit_rate if self.limit_rate else ""
        # nginx drops to "nobody" when started as root; that user cannot read
        # our private temp dirs.
        user = "user root;\n" if os.geteuid() == 0 else ""
        return f"""{user}worker_processes {self.workers};
error_log {d}/error.log info;
pid {d}/nginx.pid;
events {{ worker_connections 512; }}
http {{
  log_format qb '{" ".join(fields)}';
  access_log {d}/access.log qb;
  client_body_temp_path {d}/tmp/body;
  proxy_temp_path {d}/tmp/proxy;
  fastcgi_temp_path {d}/tmp/fastcgi;
  uwsgi_temp_path {d}/tmp/uwsgi;
  scgi_temp_path {d}/tmp/scgi;
  types {{
    application/zip zip;
    application/metalink+xml metalink;
    text/plain txt ini;
    text/html html;
  }}
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 30;
  {self.http_conf}
  server {{
    {listen}
    server_name localhost 127.0.0.1;
    {tls}
    root {self.root};
    {rate}
    {self.extra_server_conf}
    location / {{ }}
  }}
}}
"""

    def start(self, attempts=5):
        last = ""
        for _ in range(attempts):
            self.port = free_port()
            self.https_port = free_port() if self.tls else None
            conf = os.path.join(self.dir, "nginx.conf")
            with open(conf, "w") as f:
                f.write(self._config())
            for name in ("error.log", "access.log", "stderr.log"):
                p = os.path.join(self.dir, name)
                if os.path.exists(p):
                    os.remove(p)
            self.child = ChildProcess([NGINX, "-c", conf, "-p", self.dir, "-e",
                                       os.path.join(self.dir, "error.log"),
                                       "-g", "daemon off;"],
                                      log_path=os.path.join(self.dir, "stderr.log"))
            ok = wait_for_port(self.host, self.port, 5, self.child)
            if ok and self.tls:
                ok = wait_for_port(self.host, self.https_port, 5, self.child)
            if ok:
                return self
            last = self.child.output() + self._read("error.log")
            self.child.stop()
            self.child = None
            if "Address already in use" not in last:
                break
        raise StartError("nginx did not start: " + last[-2000:])

    def _read(self, name):
        p = os.path.join(self.dir, name)
        if not os.path.exists(p):
            return ""
        with open(p, "rb") as f:
            return f.read().decode("utf-8", "replace")

    @property
    def base_url(self):
        return "http://%s:%d" % (self.host, self.port)

    def url(self, name=""):
        return "%s/%s" % (self.base_url, name.lstrip("/"))

    def https_url(self, name=""):
        if not self.tls:
            raise RuntimeError("this nginx has no TLS listener")
        return "https://localhost:%d/%s" % (self.https_port, name.lstrip("/"))

    def error_log(self):
        return self._read("error.log")

    def access_log(self):
        """Entries of the access log, oldest first."""
        entries = []
        for line in self._read("access.log").splitlines():
            entries.append(_parse_log_line(line))
        return entries


def _parse_log_line(line):
    values = []
    i = 0
    while i < len(line):
        if line[i] == " ":
            i += 1
            continue
        if line[i] == '"':
            j = line.index('"', i + 1)
            while line[j - 1] == "\\":
                j = line.index('"', j + 1)
            values.append(line[i + 1:j])
            i = j + 1
        else:
            j = line.find(" ", i)
            j = len(line) if j < 0 else j
            values.append(line[i:j])
            i = j
    entry = dict(zip(_LOG_FIELDS, values))
    for key in ("connection", "connection_requests", "status", "bytes"):
        if key in entry:
            entry[key] = int(entry[key])
    for key in ("range", "user_agent", "via"):
        if entry.get(key) == "-":
            entry[key] = None
    return entry
