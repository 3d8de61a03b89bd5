"""A throw-away code-signing authority made with openssl, and an RFC 3161
time-stamp server on 127.0.0.1 that answers with `openssl ts -reply`.

    pki = CodeSigningPKI.create(directory, password="...")
    pki.ca_pem                   the root every certificate below chains to
    pki.pfx, pki.password_file   the publisher's certificate and key (PKCS#12,
                                 extendedKeyUsage codeSigning) and its password
    pki.tsa_pem, pki.tsa_key     the time-stamp authority (timeStamping)

    with TimestampServer(pki) as tsa:
        tsa.url                  http://127.0.0.1:PORT/
        tsa.requests             how many time stamps it gave
"""
import http.server
import os
import subprocess
import tempfile
import threading

from .common import openssl

__all__ = ["CodeSigningPKI", "TimestampServer"]

_REQ_CONFIG = """[req]
distinguished_name=dn
prompt=no
[dn]
CN=%s
O=qbupdate tests
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[codesign]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[tsa]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
"""

_TSA_CONFIG = """[tsa]
default_tsa=tsa_config
[tsa_config]
serial=%s
crypto_device=builtin
signer_digest=sha256
default_policy=1.3.6.1.4.1.99999.1
digests=sha1,sha256,sha384,sha512
accuracy=secs:1
ordering=yes
tsa_name=no
ess_cert_id_chain=no
ess_cert_id_alg=sha256
"""


class CodeSigningPKI:
    def __init__(self, directory, password):
        self.dir = directory
        self.password = password
        self.ca_pem = os.path.join(directory, "ca.pem")
        self.ca_key = os.path.join(directory, "ca.key")
        self.pfx = os.path.join(directory, "publisher.pfx")
        self.password_file = os.path.join(directory, "publisher.password")
        self.tsa_pem = os.path.join(directory, "tsa.pem")
        self.tsa_key = os.path.join(directory, "tsa.key")
        self.tsa_config = os.path.join(directory, "tsa.cnf")

    @classmethod
    def create(cls, directory, password, days=2):
        os.makedirs(directory, exist_ok=True)
        pki = cls(directory, password)
        d = directory

        def config(name, common_name):
            path = os.path.join(d, name + ".cnf")
            with open(path, "w") as f:
                f.write(_REQ_CONFIG % common_name)
            return path

        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", str(days),
                 "-keyout", "ca.key", "-out", "ca.pem", "-config",
                 config("ca", "qbupdate test code-signing CA"), "-extensions", "ca", cwd=d)
        for name, common_name, extensions in (("publisher", "Quorbin Test Publisher", "codesign"),
                                              ("tsa", "qbupdate test TSA", "tsa")):
            cnf = config(name, common_name)
            openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                     "-out", name + ".csr", "-config", cnf, cwd=d)
            openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-sha256", "-days", str(days), "-out", name + ".pem",
                     "-extfile", cnf, "-extensions", extensions, cwd=d)
        # openssl reads the first line of the file as the password, as
        # osslsigncode does with -readpass.
        with open(pki.password_file, "w") as f:
            f.write(password + "\n")
        openssl("pkcs12", "-export", "-out", "publisher.pfx", "-inkey", "publisher.key",
                 "-in", "publisher.pem", "-certfile", "ca.pem",
                 "-passout", "file:" + pki.password_file, cwd=d)
        with open(os.path.join(d, "tsa.serial"), "w") as f:
            f.write("01\n")
        with open(pki.tsa_config, "w") as f:
            f.write(_TSA_CONFIG % os.path.join(d, "tsa.serial"))
        return pki


class TimestampServer:
    """Answers each POSTed time-stamp query with a reply signed by the TSA
    certificate of `pki`."""

    def __init__(self, pki):
        self.pki = pki
        self.requests = 0
        self.errors = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, format, *args):  # noqa: A002
                pass

            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                body = owner.reply(query)
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def reply(self, query):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "query"), "wb") as f:
                f.write(query)
            r = subprocess.run(["openssl", "ts", "-reply", "-config", self.pki.tsa_config,
                                "-queryfile", os.path.join(d, "query"), "-inkey", self.pki.tsa_key,
                                "-signer", self.pki.tsa_pem, "-chain", self.pki.ca_pem,
                                "-out", os.path.join(d, "reply")], capture_output=True)
            if r.returncode != 0 or not os.path.exists(os.path.join(d, "reply")):
                self.errors.append(r.stderr.decode(errors="replace"))
                return b""
            self.requests += 1
            with open(os.path.join(d, "reply"), "rb") as f:
                return f.read()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()
