"""vsftpd as a real FTP server for the tests: anonymous, read-only, active
and passive, REST and SIZE; run in the foreground from a generated config on
127.0.0.1 and a free port. Its protocol log records every command.

    server = Vsftpd().start()
    url = server.add_file("pkg.zip", data)       ftp://127.0.0.1:PORT/pkg.zip
    server.command_lines()     ["USER anonymous", "PASS <password>", "TYPE I", "REST 1048576", ...]
    server.replies()           ["220 ...", "200 PORT command successful. Consider using PASV.", ...]
    server.stop()

vsftpd accepts PORT with "200 PORT command successful. Consider using PASV."
It logs in-protocol texts, passwords included; the anonymous password is
not a secret.
"""
import os
import re
import shutil
import tempfile

from .common import (ChildProcess, ChildServer, FtpCommandLog, ServedFiles, free_port,
                     start_retrying_taken_ports, wait_for_port)

__all__ = ["Vsftpd"]

VSFTPD = shutil.which("vsftpd") or "/usr/sbin/vsftpd"

_LINE = re.compile(r'\[pid \d+\] (?:\[[^\]]*\] )?FTP (command|response): Client "[^"]*", "(.*)"$')


class Vsftpd(ChildServer, FtpCommandLog, ServedFiles):
    def __init__(self, rate=None):
        self.rate = rate  # bytes per second for each data connection (None: unlimited)
        self.dir = tempfile.mkdtemp(prefix="qb-vsftpd-")
        self.root = os.path.join(self.dir, "root")
        self.empty = os.path.join(self.dir, "empty")
        os.makedirs(self.root)
        os.makedirs(self.empty)
        os.chmod(self.dir, 0o755)
        self.host = "127.0.0.1"
        self.port = None
        self.child = None
        self.log_path = os.path.join(self.dir, "vsftpd.log")

    def _config(self):
        return "\n".join([
            "listen=YES",
            "listen_ipv6=NO",
            "listen_address=127.0.0.1",
            "listen_port=%d" % self.port,
            "background=NO",
            "run_as_launching_user=%s" % ("NO" if os.geteuid() == 0 else "YES"),
            "anonymous_enable=YES",
            "no_anon_password=YES",
            "anon_root=%s" % self.root,
            "anon_world_readable_only=NO",
            "local_enable=NO",
            "write_enable=NO",
            "connect_from_port_20=NO",
            "port_enable=YES",
            "pasv_enable=YES",
            "seccomp_sandbox=NO",
            "isolate=NO",
            "isolate_network=NO",
            "secure_chroot_dir=%s" % self.empty,
            "xferlog_enable=YES",
            "xferlog_std_format=NO",
            "log_ftp_protocol=YES",
            "vsftpd_log_file=%s" % self.log_path,
            "syslog_enable=NO",
            "dual_log_enable=NO",
            "use_localtime=NO",
            "hide_ids=YES",
            "ftpd_banner=qb test vsftpd ready.",
            "idle_session_timeout=60",
            "data_connection_timeout=60",
            "max_clients=64",
            "max_per_ip=64",
        ] + (["anon_max_rate=%d" % self.rate] if self.rate else [])) + "\n"

    def start(self, attempts=5):
        start_retrying_taken_ports("vsftpd", attempts, self._launch, taken=("in use", "Address"))
        return self

    def _launch(self):
        self.port = free_port()
        conf = os.path.join(self.dir, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write(self._config())
        self.child = ChildProcess([VSFTPD, conf], log_path=os.path.join(self.dir, "stderr.log"))
        if wait_for_port(self.host, self.port, 5, self.child) and self._answers():
            return None
        said = self.child.output()
        self.child.stop()
        self.child = None
        return said

    def _answers(self):
        # vsftpd accepts and then drops the connection with "500 OOPS" when
        # its config is unusable; a banner means it serves.
        import socket
        try:
            with socket.create_connection((self.host, self.port), timeout=3) as s:
                return s.recv(200).startswith(b"220")
        except OSError:
            return False

    def url(self, name=""):
        return "ftp://%s:%d/%s" % (self.host, self.port, name.lstrip("/"))

    def log_text(self):
        if not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _entries(self, kind):
        out = []
        for line in self.log_text().splitlines():
            m = _LINE.search(line)
            if m and m.group(1) == kind:
                out.append(m.group(2))
        return out

    def command_lines(self):
        """Command lines received, oldest first (all sessions)."""
        return self._entries("command")

    def replies(self):
        return self._entries("response")

    def reply_lines(self):
        """Replies sent, oldest first (the same name as FtpTestServer's)."""
        return self.replies()

