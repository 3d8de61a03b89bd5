"""Signed manifests for builds with release keys (docs/signing.md).

A signed manifest carries, besides ver, md5 and url, the package's size and
SHA-256, the SHA-256 and URL of the release's file list (release_files.py),
for a delta its base version and the full package it stands in for, the
time it was issued, its expiry, and an ECDSA P-256 signature (made by
openssl, low S) over exactly these LF-terminated lines:

    qbupdate-manifest-v2
    channel=CHANNEL
    ver=VER
    url=URL
    size=SIZE
    sha256=SHA256
    md5=MD5
    files=FILES_SHA256
    files_url=FILES_URL
    base=BASE              (empty but for a delta)
    full_url=URL           (these four empty but for a delta)
    full_size=SIZE
    full_sha256=SHA256
    full_md5=MD5
    issued=UNIX_SECONDS
    expires=UNIX_SECONDS   (empty with --no-expiry)
"""
import base64
import hashlib
import os
import subprocess
import time

MESSAGE_HEAD = "qbupdate-manifest-v2"
# The SubjectPublicKeyInfo head of a P-256 public key (uncompressed point).
P256_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200") + b"\x04"
# The order of P-256: a signature (r, s) has the twin (r, n - s).
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
DAY = 86400
DEFAULT_EXPIRY_DAYS = 30
# The manifest keys of the signed text, in its order after the head line.
SIGNED_KEYS = ("channel", "ver", "url", "size", "sha256", "md5", "files", "files_url", "base",
               "full_url", "full_size", "full_sha256", "full_md5", "issued", "expires")
# What a manifest file carries besides ver, md5 and url, in this order.
MANIFEST_KEYS = ("size", "sha256", "files", "files_url", "base", "full_url", "full_size",
                 "full_sha256", "full_md5", "issued", "expires")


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
    the only kind the updater verifies, and says so for a public key."""
    try:
        with open(key_path, "rb") as f:
            head = f.read(1 << 16)
    except OSError as e:
        raise SigningError("cannot read the signing key %s: %s" % (key_path, e.strerror))
    if b"-----BEGIN PUBLIC KEY-----" in head and b"PRIVATE KEY" not in head:
        raise SigningError("%s is a public key: --sign-key takes the private key (the file "
                           "'openssl ecparam -genkey' wrote); the public key goes into the "
                           "build (QB_RELEASE_KEYS)" % key_path)
    der = _openssl(["pkey", "-in", key_path, "-pubout", "-outform", "DER"])
    if len(der) != 91 or not der.startswith(P256_SPKI_PREFIX):
        raise SigningError("%s is not an ECDSA P-256 private key (make one with: openssl "
                           "ecparam -name prime256v1 -genkey -noout -out KEY.pem)" % key_path)
    return der


def fingerprint(spki_der):
    """A key's fingerprint: the SHA-256 of its DER SubjectPublicKeyInfo, as
    `openssl pkey -pubin -outform DER | sha256sum` gives it."""
    return hashlib.sha256(spki_der).hexdigest()


def sha256_and_size(path):
    h = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
            size += len(block)
    return h.hexdigest(), size


def signed_message(values):
    """values: {key: text} of SIGNED_KEYS (a missing one is empty)."""
    lines = [MESSAGE_HEAD]
    for name in SIGNED_KEYS:
        value = str(values.get(name) or "")
        if name in ("sha256", "md5", "files", "full_sha256", "full_md5"):
            value = value.lower()
        # The updater refuses any signed value outside printable ASCII.
        if not all(0x20 <= ord(c) <= 0x7E for c in value):
            raise SigningError("%s %r holds a character outside printable ASCII" % (name, value))
        lines.append("%s=%s" % (name, value))
    return ("\n".join(lines) + "\n").encode("ascii")


def _der_integer(value):
    body = value.to_bytes((value.bit_length() + 7) // 8 or 1, "big")
    if body[0] & 0x80:
        body = b"\0" + body
    return b"\x02" + bytes([len(body)]) + body


def _read_der_integer(der, pos):
    if der[pos] != 0x02:
        raise SigningError("openssl wrote a signature that is not DER")
    length = der[pos + 1]
    return int.from_bytes(der[pos + 2:pos + 2 + length], "big"), pos + 2 + length


def low_s(der):
    """The DER signature with s in its low form: the updater accepts only
    that one of the two signatures that verify."""
    r, pos = _read_der_integer(der, 2)
    s, _ = _read_der_integer(der, pos)
    if s > P256_ORDER // 2:
        s = P256_ORDER - s
    body = _der_integer(r) + _der_integer(s)
    return b"\x30" + bytes([len(body)]) + body


def sign(message, key_path):
    """base64 (standard alphabet, padded) of the low-S DER signature."""
    der = _openssl(["dgst", "-sha256", "-sign", key_path], data=message)
    return base64.b64encode(low_s(der)).decode("ascii")


class Signer:
    """Signs the manifests of one publishing run: one channel, one key, one
    issue time and expiry for all (the full package's and the deltas')."""

    def __init__(self, channel, key_path, expires_in_days=DEFAULT_EXPIRY_DAYS, now=None):
        self.fingerprint = fingerprint(public_key_der(key_path))
        self.channel, self.key_path = channel, key_path
        self.issued = int(time.time() if now is None else now)
        self.expires = None
        if expires_in_days is not None:
            self.expires = self.issued + int(expires_in_days * DAY)

    def signed_values(self, values):
        """values: ver, md5, url, size, sha256, files, files_url and, for a
        delta, base and the full_ ones; returns the manifest's added lines
        as [(key, value)], sig last."""
        values = dict(values, channel=self.channel, issued=str(self.issued),
                      expires="" if self.expires is None else str(self.expires))
        lines = [(k, str(values[k])) for k in MANIFEST_KEYS if values.get(k)]
        lines.append(("sig", sign(signed_message(values), self.key_path)))
        return lines
