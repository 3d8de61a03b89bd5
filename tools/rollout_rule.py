"""Who is in a staged rollout: the rule shared by tools/update_server and the
nginx configuration that tools/publish writes, so both split clients alike.

A machine id is the 50 upper-case hexadecimal digits the updater sends as
"m". Its hash is 32-bit MurmurHash2 (seed 0) of those 50 bytes, the hash of
nginx's split_clients. A machine is in a rollout of P percent (P in
hundredths, 0 to 10000) when

    P == 10000, or  the id is valid and  hash(id) < P * 0xFFFFFFFF // 10000

so a machine that is in stays in as P grows. Anything that is not a valid id
("unknown", empty, lower case, another length) is in only at 100 percent.
"""
import re

MID_RE = re.compile(r"^[0-9A-F]{50}$")
_FULL = 10000
_MASK = 0xFFFFFFFF
_M = 0x5BD1E995


def murmur2(data):
    """32-bit MurmurHash2 of `data` (bytes) with seed 0."""
    h = len(data) & _MASK
    whole = len(data) - len(data) % 4
    for i in range(0, whole, 4):
        k = int.from_bytes(data[i:i + 4], "little")
        k = (k * _M) & _MASK
        k ^= k >> 24
        k = (k * _M) & _MASK
        h = ((h * _M) & _MASK) ^ k
    tail = data[whole:]
    if tail:
        for i in reversed(range(len(tail))):
            h ^= tail[i] << (8 * i)
        h = (h * _M) & _MASK
    h ^= h >> 13
    h = (h * _M) & _MASK
    h ^= h >> 15
    return h


def is_valid_mid(mid):
    return isinstance(mid, str) and MID_RE.match(mid) is not None


def threshold(hundredths):
    return hundredths * _MASK // _FULL


def is_in(mid, hundredths):
    if hundredths >= _FULL:
        return True
    return is_valid_mid(mid) and murmur2(mid.encode("ascii")) < threshold(hundredths)


def pick(rolled_out, mid):
    """The newest release the machine is in, from [(version, dir, rollout)]
    oldest first; None when it is in none."""
    for release in reversed(rolled_out):
        if is_in(mid, release[2]):
            return release
    return None


def hash_buckets(rolled_out):
    """The same choice as pick() as consecutive hash ranges, for a
    split_clients block: ([(width in hundredths, release)], rest) where a
    valid id falls into the first range whose running total passes its hash
    and `rest` is what everyone else gets (the newest release out to
    everyone, or None)."""
    rest = None
    staged = []
    for release in reversed(rolled_out):
        if release[2] >= _FULL:
            rest = release
            break
        if release[2] > 0:
            staged.append(release)
    buckets = []
    done = 0
    for share in sorted({r[2] for r in staged}):
        # The hashes in [done, share) are in every staged release of at least
        # `share`; the newest of them wins, as in pick().
        newest = next(r for r in staged if r[2] >= share)
        buckets.append((share - done, newest))
        done = share
    return buckets, rest
