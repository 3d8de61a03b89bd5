"""Per-file patches of a delta package, made with zstd's patch-from mode
(the base release's file as the reference), and the index that names them.

The updater applies a patch only to a base file of the size and SHA-256
the index names and checks the result's size and SHA-256 the same way
(delta/delta_index.h holds the format; docs/server.md describes it). A
patch is kept only where it saves enough over the file sent whole;
otherwise the file goes whole, as before.
"""
import dataclasses
import hashlib
import os
import subprocess
import tempfile
import zlib

INDEX_ENTRY = ".qbdelta/index"
# The updater's bounds (delta/zstd_patch.h): it holds the old file whole and a
# window over both files, so larger files ship whole.
LARGEST_PATCHED_FILE = 64 << 20
WINDOW_LOG = 27
# A patch replaces the whole file only where what it costs in the delta (its
# bytes, its entry and its index line) is at most this share of what the
# whole file costs there (its deflated bytes and its entry): on a near tie the
# whole file goes, as it leaves one thing fewer that can fail on a client (a
# base changed locally means the full package).
PATCH_SHARE = 0.95
# The bytes of a ZIP entry beside its data: the local header (30) and the
# central directory's (46), each with the name.
ENTRY_BYTES = 76
# An index line as it deflates: two digests (64 hexadecimal digits, about
# 4 bits each), two sizes, the name, the tabs.
INDEX_LINE_BYTES = 80


def patch_entry_name(n):
    return ".qbdelta/%d.zst" % n


@dataclasses.dataclass
class Patch:
    path: str
    base_size: int
    base_sha256: str
    result_size: int
    result_sha256: str
    data: bytes


def _sha256(data):
    return hashlib.sha256(data).hexdigest()


def make_patch(name, base, new):
    """A Patch from the base file's bytes to the new one's, or None where
    the file should go whole (too large, or the patch saves too little).
    zstd works on copies in a folder of this process's own."""
    if len(base) > LARGEST_PATCHED_FILE or len(new) > LARGEST_PATCHED_FILE:
        return None
    with tempfile.TemporaryDirectory() as work:
        base_path = os.path.join(work, "base")
        new_path = os.path.join(work, "new")
        for path, data in ((base_path, base), (new_path, new)):
            with open(path, "wb") as f:
                f.write(data)
        out = os.path.join(work, "patch.zst")
        # No checksum of zstd's own: the updater checks the result's SHA-256.
        subprocess.run(["zstd", "-q", "-f", "-19", "--single-thread", "--no-check",
                        "--long=%d" % WINDOW_LOG,
                        "--zstd=windowLog=%d" % WINDOW_LOG, "--patch-from=" + base_path,
                        new_path, "-o", out],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The patch must decode within the updater's window, to the new file.
        check = os.path.join(work, "check")
        subprocess.run(["zstd", "-q", "-d", "-f", "--memory=%dMB" % ((1 << WINDOW_LOG) >> 20),
                        "--patch-from=" + base_path, out, "-o", check],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(check, "rb") as f:
            if f.read() != new:
                raise RuntimeError("zstd's patch for %s does not give the new file" % name)
        with open(out, "rb") as f:
            data = f.read()
    name_bytes = len(name.encode("utf-8"))
    patch_cost = len(data) + ENTRY_BYTES + 2 * len(patch_entry_name(0)) + INDEX_LINE_BYTES
    whole_cost = len(zlib.compress(new, 6)) + ENTRY_BYTES + 2 * name_bytes
    if patch_cost > PATCH_SHARE * whole_cost:
        return None
    return Patch(name, len(base), _sha256(base), len(new), _sha256(new), data)


def index_text(base_version, removed, patches):
    """The index entry's bytes: the base, the removed names, the patches in
    the order of their entries."""
    lines = ["qbupdate-delta-v1", "base\t" + base_version]
    lines += ["remove\t" + name for name in removed]
    lines += ["patch\t%d\t%s\t%d\t%s\t%s" % (p.base_size, p.base_sha256, p.result_size,
                                              p.result_sha256, p.path) for p in patches]
    return ("\n".join(lines) + "\n").encode("utf-8")
