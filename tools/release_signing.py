"""Signed manifests for builds with release keys (docs/signing.md).

A signed manifest carries, besides ver, md5 and url, the package's size and
SHA-256, an optional expiry and an ECDSA P-256 signature (made by openssl)
over exactly these LF-terminated lines:

    qbupdate-manifest-v1
    channel=CHANNEL
    ver=VER
    url=URL
    size=SIZE
    sha256=SHA256
    md5=MD5
    expires=EXPIRES      (empty when there is none)
"""
import base64
import hashlib
import subprocess
import time

MESSAGE_HEAD = "qbupdate-manifest-v1"
# The SubjectPublicKeyInfo head of a P-256 public key (uncompressed point).
P256_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200") + b"\x04"
DAY = 86400


class SigningError(Exception):
    pass


def _openssl(args, data=None):
    try:
        result = subprocess.run(["openssl"] + args, input=data, capture_output=True)
    except OSError as e:
        raise SigningError("cannot run openssl: %s" % e)
    if result.returncode != 0:
        raise SigningError("openssl %s failed: %s" % (args[0], result.stderr.decode(errors="replace").strip()))
    return result.stdout


def public_key_der(key_path):
    """The DER public key of a private key file; refuses all but ECDSA P-256,
    the only kind the updater verifies."""
    der = _openssl(["pkey", "-in", key_path, "-pubout", "-outform", "DER"])
    if len(der) != 91 or not der.startswith(P256_SPKI_PREFIX):
        raise SigningError("%s is not an ECDSA P-256 private key (make one with: openssl "
                           "ecparam -name prime256v1 -genkey -noout -out KEY.pem)" % key_path)
    return der


def sha256_and_size(path):
    h = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
            size += len(block)
    return h.hexdigest(), size


def signed_message(channel, ver, url, size, sha256, md5, expires):
    values = [("channel", channel), ("ver", ver), ("url", url), ("size", str(size)),
              ("sha256", sha256.lower()), ("md5", md5.lower()),
              ("expires", "" if expires is None else str(expires))]
    for name, value in values:
        # The updater refuses any signed value outside printable ASCII.
        if not all(0x20 <= ord(c) <= 0x7E for c in value):
            raise SigningError("%s %r holds a character outside printable ASCII" % (name, value))
    lines = [MESSAGE_HEAD] + ["%s=%s" % nv for nv in values]
    return ("\n".join(lines) + "\n").encode("ascii")


def sign(message, key_path):
    """base64 (standard alphabet, padded) of the DER signature of message."""
    der = _openssl(["dgst", "-sha256", "-sign", key_path], data=message)
    return base64.b64encode(der).decode("ascii")


class Signer:
    """Signs the manifests of one publishing run: one channel, one key, one
    expiry for all (the full package's and the deltas')."""

    def __init__(self, channel, key_path, expires_in_days=None):
        public_key_der(key_path)
        self.channel, self.key_path = channel, key_path
        self.expires = None
        if expires_in_days is not None:
            self.expires = int(time.time()) + int(expires_in_days * DAY)

    def signed_lines(self, ver, md5, url, package_path):
        """The manifest lines a signed release adds, CR LF terminated."""
        sha256, size = sha256_and_size(package_path)
        message = signed_message(self.channel, ver, url, size, sha256, md5, self.expires)
        lines = [("size", str(size)), ("sha256", sha256)]
        if self.expires is not None:
            lines.append(("expires", str(self.expires)))
        lines.append(("sig", sign(message, self.key_path)))
        return "".join("%s=%s\r\n" % nv for nv in lines)
