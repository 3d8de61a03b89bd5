"""The release store shared by tools/publish and tools/update_server.

Layout, under the store root:

    CHANNEL/VERSION/quorbin-VERSION.zip   the package
    CHANNEL/VERSION/manifest.ini          its manifest ([main] ver, md5, url)
    CHANNEL/latest.ini                    copy of the newest manifest of CHANNEL

Every file in it can be served as it is by a static web server; the newest
manifest of a channel is CHANNEL/latest.ini.
"""
import os
import re

PACKAGE_NAME = "quorbin-%s.zip"
MANIFEST_NAME = "manifest.ini"
LATEST_NAME = "latest.ini"

# A channel is a single path component: no separators, and it cannot start
# with a dot, so "." and ".." are impossible.
CHANNEL_RE = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$")
_NUMBER_RE = re.compile(r"^(0|[1-9][0-9]{0,4})$")


class ReleaseError(Exception):
    pass


def parse_version(text):
    """Four numbers 0..65535, dot-separated, no sign, no leading zeros (the
    form the updater accepts). Returns a tuple or None."""
    if not isinstance(text, str):
        return None
    parts = text.split(".")
    if len(parts) != 4:
        return None
    numbers = []
    for p in parts:
        if not _NUMBER_RE.match(p):
            return None
        n = int(p)
        if n > 65535:
            return None
        numbers.append(n)
    return tuple(numbers)


def version_text(numbers):
    return ".".join(str(n) for n in numbers)


def is_valid_channel(channel):
    return isinstance(channel, str) and CHANNEL_RE.match(channel) is not None


def manifest_text(ver, md5, url):
    """The manifest INI: section [main], keys ver, md5, url, CR LF line ends."""
    for name, value in (("ver", ver), ("md5", md5), ("url", url)):
        if not value or any(c in value for c in "\r\n\0"):
            raise ReleaseError("manifest value %s is empty or holds a line break" % name)
    return "[main]\r\nver=%s\r\nmd5=%s\r\nurl=%s\r\n" % (ver, md5, url)


def read_manifest(path):
    """The keys of section [main] of a manifest file (lower-cased names)."""
    values = {}
    section = None
    with open(path, "r", encoding="ascii", errors="replace") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1].strip().lower()
                continue
            if section == "main" and "=" in line:
                key, value = line.split("=", 1)
                values.setdefault(key.strip().lower(), value.strip())
    return values


def channel_dir(store, channel):
    if not is_valid_channel(channel):
        raise ReleaseError("bad channel %r: use letters, digits, '.', '_' and '-'" % channel)
    return os.path.join(store, channel)


def releases(store, channel):
    """[(version tuple, release dir)] of a channel, oldest first; only
    directories named by a valid version that hold a manifest."""
    if not is_valid_channel(channel):
        return []
    root = os.path.join(store, channel)
    try:
        names = os.listdir(root)
    except OSError:
        return []
    found = []
    for name in names:
        v = parse_version(name)
        d = os.path.join(root, name)
        if v is not None and os.path.isfile(os.path.join(d, MANIFEST_NAME)):
            found.append((v, d))
    found.sort()
    return found


def newest_release(store, channel):
    found = releases(store, channel)
    return found[-1] if found else None
