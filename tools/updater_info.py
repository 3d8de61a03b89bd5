"""What a built qbupdate.exe trusts, read from its file as `qbtool info`
reads it (release/build_info.h): the update host, the release keys and
whether it installs unsigned releases."""
import hashlib
import re

HEAD = b"qbupdate-build-info-v1\n"
P256_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200") + b"\x04"
_TEXT = re.compile(rb"host=([^\n]*)\nunsigned=(allowed|refused)\n((?:key=[0-9a-f]{128}\n)*)end\n")


class UpdaterInfo:
    def __init__(self, host, unsigned_allowed, fingerprints):
        self.host = host
        self.unsigned_allowed = unsigned_allowed
        self.fingerprints = fingerprints  # SHA-256 of each key's DER public key


def read(data):
    """The build text of an updater's bytes, or None when it has none."""
    at = data.find(HEAD)
    while at >= 0:
        m = _TEXT.match(data, at + len(HEAD))
        if m:
            keys = re.findall(rb"key=([0-9a-f]{128})", m.group(3))
            return UpdaterInfo(m.group(1).decode("ascii", "replace"), m.group(2) == b"allowed",
                               [hashlib.sha256(P256_SPKI_PREFIX + bytes.fromhex(k.decode()))
                                .hexdigest() for k in keys])
        at = data.find(HEAD, at + 1)
    return None
