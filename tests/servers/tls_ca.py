"""A throw-away certificate authority and a server certificate for
DNS:localhost, made with openssl. Nothing outside the test prefix that adds
the CA on purpose trusts it.

    ca = TestCA.create(directory)
    ca.ca_pem, ca.ca_der         the CA certificate (PEM and DER files)
    ca.cert_pem, ca.key_pem      the server certificate (chain: server, CA)
                                 and its private key
    ca.server_context()          an ssl.SSLContext serving that certificate
    ca.client_context()          an ssl.SSLContext that trusts only the CA

Wine checks the host name strictly: use https://localhost:PORT/ there, not
127.0.0.1 (the certificate carries IP:127.0.0.1 too, for native clients).
"""
import os
import ssl

from .common import openssl

__all__ = ["TestCA"]


class TestCA:
    def __init__(self, directory):
        self.dir = directory
        self.ca_pem = os.path.join(directory, "ca.pem")
        self.ca_der = os.path.join(directory, "ca.der")
        self.ca_key = os.path.join(directory, "ca.key")
        self.leaf_pem = os.path.join(directory, "server-only.pem")
        self.cert_pem = os.path.join(directory, "server.pem")
        self.key_pem = os.path.join(directory, "server.key")

    @classmethod
    def create(cls, directory, days=30):
        os.makedirs(directory, exist_ok=True)
        ca = cls(directory)
        d = directory
        with open(os.path.join(d, "ca.cnf"), "w") as f:
            f.write("[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=qbupdate test CA\n"
                    "O=qbupdate tests\n[ext]\nbasicConstraints=critical,CA:TRUE\n"
                    "keyUsage=critical,keyCertSign,cRLSign\n"
                    "subjectKeyIdentifier=hash\n")
        with open(os.path.join(d, "server.cnf"), "w") as f:
            f.write("[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=localhost\n"
                    "O=qbupdate tests\n[ext]\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                    "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                 "-days", str(days), "-keyout", "ca.key", "-out", "ca.pem",
                 "-config", "ca.cnf", "-extensions", "ext", cwd=d)
        openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=d)
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
                 "-out", "server.csr", "-config", "server.cnf", cwd=d)
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-sha256", "-days", str(days), "-out", "server-only.pem",
                 "-extfile", "server.cnf", "-extensions", "ext", cwd=d)
        with open(ca.cert_pem, "wb") as out:
            for part in (ca.leaf_pem, ca.ca_pem):
                with open(part, "rb") as f:
                    out.write(f.read())
        return ca

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert_pem, self.key_pem)
        return ctx

    def client_context(self):
        ctx = ssl.create_default_context(cafile=self.ca_pem)
        return ctx
