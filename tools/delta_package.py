"""What a delta package from an earlier release holds.

A delta is unpacked over the files of the base release: it adds and replaces
files, and its index (tools/file_patch.py) names the files and folders of
the base that the release no longer has, which the updater removes.
"""
import hashlib
import posixpath
import zipfile

from entry_name_rule import fold_case

NEW_EXE_NAME = "quorbin_new.exe"


def _digest_stream(read):
    h = hashlib.sha256()
    for block in iter(lambda: read(1 << 20), b""):
        h.update(block)
    return h.hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return _digest_stream(f.read)


def _parents(name):
    """The folders that hold an entry, outermost first, with a trailing "/"."""
    parts = name.rstrip("/").split("/")[:-1]
    return [posixpath.join(*parts[:i + 1]) + "/" for i in range(len(parts))]


def _key(name):
    # Windows places names without regard to case.
    return fold_case(name)


def read_base(package):
    """{key: (name, content digest or None for a folder)} of a release's
    full package, with the folders its files imply."""
    found = {}
    with zipfile.ZipFile(package) as z:
        for info in z.infolist():
            name = info.filename.replace("\\", "/")
            for folder in _parents(name):
                found.setdefault(_key(folder), (folder, None))
            if name.endswith("/"):
                found.setdefault(_key(name), (name, None))
            else:
                with z.open(info) as f:
                    found[_key(name)] = (name, _digest_stream(f.read))
    return found


class Delta:
    """entries: what the delta package holds, in the order of the release's
    entries; removed: base names the release no longer has, folders with a
    trailing "/" and each file in them named too; changed: how many files
    are new or changed."""

    def __init__(self, entries, removed, changed):
        self.entries = entries
        self.removed = removed
        self.changed = changed


def compare(release_entries, digests, base):
    """The delta of a release against a base read by read_base().
    release_entries: [(name, path, is_dir)] of the full package, folders
    before what they hold; digests: {path: content digest} of its files."""
    present = set()
    for name, _, _ in release_entries:
        present.add(_key(name))
        present.update(_key(f) for f in _parents(name))
    # A new main executable is moved over quorbin.exe after the update, so
    # a base's quorbin_new.exe is gone on the client, not removed by us.
    removed = sorted(name for key, (name, _) in base.items()
                     if key not in present and key != _key(NEW_EXE_NAME))
    wanted = set()
    changed = 0
    for name, path, is_dir in release_entries:
        old = base.get(_key(name))
        if is_dir:
            fresh = old is None
        else:
            # Always delivered: the base's copy may be gone (see above).
            fresh = (name == NEW_EXE_NAME or old is None or old[1] != digests[path])
            changed += fresh
        if fresh:
            wanted.add(name)
            # A folder the base has already needs no entry of its own: the
            # updater finds it (and checks it) on the way to the file.
            wanted.update(f for f in _parents(name) if _key(f) not in base)
    entries = [e for e in release_entries if e[0] in wanted]
    return Delta(entries, removed, changed)
