"""A pyftpdlib FTP server for the tests, run in-process in a thread, that
records every command line it receives and every reply it sends.

    server = FtpTestServer().start()
    server.add_file("pkg.zip", data)          -> "ftp://127.0.0.1:PORT/pkg.zip"
    server.url("pkg.zip", user="qbuser", password="qbpass")
    server.command_lines()                    ["USER anonymous", "PASS ****", ...]
    server.replies                            [(session, "350 Restarting at position 0."), ...]
    server.stop()

Accounts: anonymous (read-only) and USER / PASSWORD below (read-write), both
rooted at server.root. Active (PORT/EPRT) and passive (PASV/EPSV) data
connections, REST and SIZE, as pyftpdlib does them. Note two pyftpdlib
rules: REST in ASCII mode is refused with 501 and SIZE in ASCII mode with 550
(send TYPE I first); vsftpd accepts both.

Options:
    refuse_active   False; True or "port": PORT and EPRT are answered
                    "425 Can't open data connection." (PASV still works);
                    "transfer": PORT is accepted with "200 PORT command
                    successful." but the following RETR/LIST/NLST gets
                    "425 Can't open data connection."
    port_reply      text that replaces "Active data connection established."
                    in the 200 reply to PORT/EPRT (e.g. "PORT command successful.")
    rest            False: REST is answered "502 Command not implemented."
    size            False: SIZE is answered "502 Command not implemented."
    rate            bytes per second for downloads (None: unlimited)
    refuse_sessions numbers of control connections (counted from 1) that are
                    closed before the greeting
"""
import logging
import os
import shutil
import tempfile
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

from .common import FtpCommandLog, ServedFiles

__all__ = ["FtpTestServer", "USER", "PASSWORD"]

USER = "qbuser"
PASSWORD = "qbpass"

# pyftpdlib logs every session at INFO level on stderr, unless its logger
# already has a handler when its loop first runs.
_log = logging.getLogger("pyftpdlib")
if not _log.handlers:
    _log.addHandler(logging.NullHandler())
_log.setLevel(logging.WARNING)

_CANT_OPEN = "425 Can't open data connection."
_NOT_IMPLEMENTED = "502 Command not implemented."


class _Handler(FTPHandler):
    owner = None  # the FtpTestServer, set on a per-server subclass

    def on_connect(self):
        self._qb_session = self.owner._new_session()
        self._qb_refuse_next = False
        if self._qb_session in self.owner.refuse_sessions:
            self.close()  # no greeting: the client's connect fails

    def pre_process_command(self, line, cmd, arg):
        shown = line if cmd != "PASS" else "PASS ****"
        self.owner._record_command(self._qb_session, shown)
        return super().pre_process_command(line, cmd, arg)

    def respond(self, resp, logfun=None):
        o = self.owner
        if o.port_reply and resp.startswith("200 Active data connection established."):
            resp = "200 " + o.port_reply
        o._record_reply(getattr(self, "_qb_session", 0), resp)
        if logfun is None:
            return super().respond(resp)
        return super().respond(resp, logfun)

    def _qb_refuse_port(self, line, default):
        mode = self.owner.refuse_active
        if mode is True or mode == "port":
            self.respond(_CANT_OPEN)
            return
        if mode == "transfer":
            self._qb_refuse_next = True
            self.respond("200 PORT command successful.")
            return
        default(self, line)

    def ftp_PORT(self, line):
        self._qb_refuse_port(line, FTPHandler.ftp_PORT)

    def ftp_EPRT(self, line):
        self._qb_refuse_port(line, FTPHandler.ftp_EPRT)

    def ftp_PASV(self, line):
        self._qb_refuse_next = False
        return super().ftp_PASV(line)

    def ftp_EPSV(self, line):
        self._qb_refuse_next = False
        return super().ftp_EPSV(line)

    def _qb_transfer(self, default, arg):
        if self._qb_refuse_next:
            self._qb_refuse_next = False
            self.respond(_CANT_OPEN)
            return
        return default(self, arg)

    def ftp_RETR(self, file):
        return self._qb_transfer(FTPHandler.ftp_RETR, file)

    def ftp_LIST(self, path):
        return self._qb_transfer(FTPHandler.ftp_LIST, path)

    def ftp_NLST(self, path):
        return self._qb_transfer(FTPHandler.ftp_NLST, path)

    def ftp_REST(self, line):
        if not self.owner.rest:
            self.respond(_NOT_IMPLEMENTED)
            return
        return super().ftp_REST(line)

    def ftp_SIZE(self, path):
        if not self.owner.size:
            self.respond(_NOT_IMPLEMENTED)
            return
        return super().ftp_SIZE(path)


class _PacedDTP(DTPHandler):
    """Sends at most `rate` bytes per second since the transfer began, in
    small steps (pyftpdlib's own throttle lets whole seconds burst)."""
    rate = 0.0

    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self._qb_began = None
        self._qb_sent = 0
        self._qb_wakeup = None

    def use_sendfile(self):
        return False

    def send(self, data):
        now = time.monotonic()
        if self._qb_began is None:
            self._qb_began = now
        allowed = int(self.rate * (now - self._qb_began) + max(1, self.rate / 50)) - self._qb_sent
        if allowed <= 0:
            self._qb_pause((self._qb_sent - self.rate * (now - self._qb_began)) / self.rate + 0.005)
            return 0
        n = super().send(data[:allowed])
        self._qb_sent += n
        return n

    def _qb_pause(self, seconds):
        if self._qb_wakeup is not None and not self._qb_wakeup.cancelled:
            return
        self.del_channel()

        def resume():
            self._qb_wakeup = None
            if not self._closed:
                self.add_channel(events=self.ioloop.WRITE)

        self._qb_wakeup = self.ioloop.call_later(max(0.001, seconds), resume,
                                                 _errback=self.handle_error)

    def close(self):
        if self._qb_wakeup is not None and not self._qb_wakeup.cancelled:
            self._qb_wakeup.cancel()
        super().close()


class FtpTestServer(FtpCommandLog, ServedFiles):
    def __init__(self, refuse_active=False, port_reply=None, rest=True, size=True, rate=None,
                 refuse_sessions=()):
        self.refuse_active = refuse_active
        self.refuse_sessions = set(refuse_sessions)
        self.port_reply = port_reply
        self.rest = rest
        self.size = size
        self.rate = rate
        self.host = "127.0.0.1"
        self.dir = tempfile.mkdtemp(prefix="qb-ftp-")
        self.root = os.path.join(self.dir, "root")
        os.makedirs(self.root)
        self.commands = []
        self.replies = []
        self.sessions = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None

        authorizer = DummyAuthorizer()
        authorizer.add_user(USER, PASSWORD, self.root, perm="elradfmwMT")
        authorizer.add_anonymous(self.root, perm="elr")
        handler = type("QbFtpHandler", (_Handler,), {"owner": self})
        handler.authorizer = authorizer
        handler.banner = "qb test ftp ready."
        handler.passive_ports = None
        handler.permit_foreign_addresses = False
        handler.timeout = 60
        handler.auth_failed_timeout = 0.2  # a wrong password is answered at once
        if rate:
            handler.dtp_handler = type("QbPacedDTP", (_PacedDTP,), {"rate": float(rate)})
            handler.use_sendfile = False  # sendfile(2) would bypass the pacing
        # An IOLoop of its own: the default one is a process-wide singleton, and
        # two servers looping it from two threads would trip over each other.
        self._server = FTPServer((self.host, 0), handler, ioloop=IOLoop())
        self._server.max_cons = 64
        self.port = self._server.socket.getsockname()[1]

    # -- recording, called on the server thread -----------------------------------

    def _new_session(self):
        with self._lock:
            self.sessions += 1
            return self.sessions

    def _record_command(self, session, line):
        with self._lock:
            self.commands.append((session, line))

    def _record_reply(self, session, line):
        with self._lock:
            self.replies.append((session, line))

    # -- for tests ---------------------------------------------------------------------

    def command_lines(self, session=None):
        with self._lock:
            return [c for s, c in self.commands if session is None or s == session]

    def reply_lines(self, session=None):
        with self._lock:
            return [r for s, r in self.replies if session is None or s == session]

    def url(self, name="", user=None, password=None):
        auth = ""
        if user:
            auth = user + (":" + password if password is not None else "") + "@"
        return "ftp://%s%s:%d/%s" % (auth, self.host, self.port, name.lstrip("/"))

    # -- life --------------------------------------------------------------------------

    def _loop(self):
        try:
            while not self._stop.is_set():
                self._server.ioloop.loop(0.05, blocking=False)
        finally:
            self._server.close_all()
            self._server.ioloop.close()

    def start(self):
        self._thread = threading.Thread(target=self._loop, daemon=True, name="ftp-test")
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
