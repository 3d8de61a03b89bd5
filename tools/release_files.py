"""The release's file list, in the one canonical text the updater checks
(docs/signing.md): every file the release installs, with its size and
SHA-256, served beside the release's manifest, whose signature covers the
list's SHA-256.

    qbupdate-files-v1
    SHA256 SIZE PATH
"""
import hashlib
import io
import zipfile

HEAD = "qbupdate-files-v1"
NAME = "files.txt"


class FileListError(Exception):
    pass


def list_text(files):
    """files: [(entry name, size, sha256 hex)] of the release's files (no
    folders); the canonical text as bytes."""
    rows = sorted(((name.lower(), name, size, sha256.lower()) for name, size, sha256 in files))
    lines = [HEAD]
    previous = None
    for key, name, size, sha256 in rows:
        if key == previous:
            raise FileListError("%r is in the release twice (names are compared without regard "
                                "to case, as Windows does)" % name)
        previous = key
        if not all(0x20 <= ord(c) <= 0x7E for c in name) or "\\" in name:
            raise FileListError("%r cannot be listed: printable ASCII and '/' only" % name)
        lines.append("%s %d %s" % (sha256, size, name))
    return ("\n".join(lines) + "\n").encode("ascii")


def list_of_zip(data):
    """The canonical list of the files of a ZIP package given as bytes."""
    files = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            if info.filename.endswith("/"):
                continue
            content = z.read(info)
            files.append((info.filename, len(content), hashlib.sha256(content).hexdigest()))
    return list_text(files)
