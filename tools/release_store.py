"""The release store shared by tools/publish and tools/update_server.

Layout, under the store root:

    CHANNEL/VERSION/quorbin-VERSION.zip   the full package
    CHANNEL/VERSION/manifest.ini          its manifest ([main] ver, md5, url)
    CHANNEL/VERSION/release.ini           [release] rollout=PERCENT; absent: 100
    CHANNEL/VERSION/delta/BASE/quorbin-VERSION-from-BASE.zip
                                          what changed since release BASE
    CHANNEL/VERSION/delta/BASE/manifest.ini  its manifest (same ver)
    CHANNEL/latest.ini                    copy of the manifest of the newest
                                          release that every client gets

Every file in it can be served as it is by a static web server. A release
becomes visible when its manifest.ini appears, so everything else of a
release is written first.
"""
import os
import re
import tempfile

PACKAGE_NAME = "quorbin-%s.zip"
DELTA_PACKAGE_NAME = "quorbin-%s-from-%s.zip"
DELTA_DIR = "delta"
MANIFEST_NAME = "manifest.ini"
RELEASE_INFO_NAME = "release.ini"
LATEST_NAME = "latest.ini"
FULL_ROLLOUT = 10000  # rollouts are kept in hundredths of a percent

# A channel is a single path component: no separators, and it cannot start
# with a dot, so "." and ".." are impossible.
CHANNEL_RE = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$")
_NUMBER_RE = re.compile(r"^(0|[1-9][0-9]{0,4})$")
_VERSION_PART = r"(?:0|[1-9][0-9]{0,4})(?:\.(?:0|[1-9][0-9]{0,4})){3}"
_PERCENT_RE = re.compile(r"^(0|[1-9][0-9]{0,2})(?:\.([0-9]{1,2}))?$")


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


def parse_percent(text):
    """A rollout percentage "0" to "100" with at most two decimals, as
    hundredths of a percent; None when it is not one."""
    m = _PERCENT_RE.match(text) if isinstance(text, str) else None
    if m is None:
        return None
    value = int(m.group(1)) * 100 + int((m.group(2) or "0").ljust(2, "0"))
    return value if value <= FULL_ROLLOUT else None


def percent_text(hundredths):
    whole, part = divmod(hundredths, 100)
    return "%d" % whole if part == 0 else ("%d.%02d" % (whole, part)).rstrip("0")


def percent_number(hundredths):
    """The percentage for JSON: an integer when it is whole."""
    return hundredths // 100 if hundredths % 100 == 0 else hundredths / 100


def manifest_text(ver, md5, url):
    """The manifest INI: section [main], keys ver, md5, url, CR LF line ends."""
    for name, value in (("ver", ver), ("md5", md5), ("url", url)):
        if not value or any(c in value for c in "\r\n\0"):
            raise ReleaseError("manifest value %s is empty or holds a line break" % name)
    return "[main]\r\nver=%s\r\nmd5=%s\r\nurl=%s\r\n" % (ver, md5, url)


def temporary_file(directory, suffix=""):
    """(fd, path) of a new hidden file in `directory`, with the mode a plain
    open() would give (0644 under umask 022): mkstemp's 0600 would keep a
    web server running as another user from reading the store."""
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".tmp-", suffix=suffix)
    mask = os.umask(0o22)
    os.umask(mask)
    os.fchmod(fd, 0o666 & ~mask)
    return fd, tmp


def write_atomically(path, data):
    """Replaces `path` with `data` in one rename, so that a server reading
    the store never sees half a file."""
    fd, tmp = temporary_file(os.path.dirname(path))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def _read_ini_section(path, wanted):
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
            if section == wanted and "=" in line:
                key, value = line.split("=", 1)
                values.setdefault(key.strip().lower(), value.strip())
    return values


def read_manifest(path):
    """The keys of section [main] of a manifest file (lower-cased names)."""
    return _read_ini_section(path, "main")


def manifest_expires(body):
    """The signed expiry of a manifest's bytes (Unix seconds), or None."""
    for line in body.decode("ascii", "replace").splitlines():
        key, _, value = line.partition("=")
        if key.strip().lower() == "expires":
            value = value.strip()
            return int(value) if value.isdigit() and len(value) <= 18 else None
    return None


def read_rollout(release_dir):
    """The rollout of a release in hundredths of a percent. A release without
    release.ini is out to everyone; one whose value cannot be read reaches
    no one, so that a damaged file never widens a rollout."""
    path = os.path.join(release_dir, RELEASE_INFO_NAME)
    if not os.path.exists(path):
        return FULL_ROLLOUT
    value = parse_percent(_read_ini_section(path, "release").get("rollout"))
    return 0 if value is None else value


def write_rollout(release_dir, hundredths):
    text = "[release]\r\nrollout=%s\r\n" % percent_text(hundredths)
    write_atomically(os.path.join(release_dir, RELEASE_INFO_NAME), text.encode("ascii"))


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


def delta_dir(release_dir, base_numbers):
    return os.path.join(release_dir, DELTA_DIR, version_text(base_numbers))


def delta_manifest_path(release_dir, base_numbers):
    return os.path.join(delta_dir(release_dir, base_numbers), MANIFEST_NAME)


def delta_bases(release_dir):
    """Version tuples of the releases that have a delta to this one, oldest
    first."""
    try:
        names = os.listdir(os.path.join(release_dir, DELTA_DIR))
    except OSError:
        return []
    found = []
    for name in names:
        v = parse_version(name)
        if v is not None and os.path.isfile(delta_manifest_path(release_dir, v)):
            found.append(v)
    return sorted(found)


def rolled_out_releases(store, channel):
    """[(version tuple, release dir, rollout in hundredths)], oldest first."""
    return [(v, d, read_rollout(d)) for v, d in releases(store, channel)]


def everyones_release(store, channel):
    """The newest release that every client gets (rollout 100), or None."""
    full = [r for r in rolled_out_releases(store, channel) if r[2] >= FULL_ROLLOUT]
    return full[-1] if full else None


def refresh_latest(store, channel):
    """CHANNEL/latest.ini is the manifest of the newest release out to
    everyone; without one it is removed, so that a plain static server never
    hands a release in a staged rollout to every client."""
    latest = os.path.join(store, channel, LATEST_NAME)
    release = everyones_release(store, channel)
    if release is None:
        if os.path.exists(latest):
            os.unlink(latest)
        return
    with open(os.path.join(release[1], MANIFEST_NAME), "rb") as f:
        write_atomically(latest, f.read())


_PACKAGE_PATH_RE = re.compile(
    r"^/(?P<channel>[A-Za-z0-9_-][A-Za-z0-9._-]{0,63})/(?P<ver>%s)/"
    r"(?:quorbin-(?P=ver)\.zip|delta/(?P<base>%s)/quorbin-(?P=ver)-from-(?P=base)\.zip)$"
    % (_VERSION_PART, _VERSION_PART))


def package_kind(url_path):
    """"full" or "delta" for the path of a package in the store, else None."""
    m = _PACKAGE_PATH_RE.match(url_path)
    if m is None:
        return None
    return "delta" if m.group("base") else "full"
