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


def key(name):
    """What the list is ordered by: the name's UTF-8 bytes with the ASCII
    letters in lower case."""
    return bytes(b + 32 if 0x41 <= b <= 0x5A else b for b in name.encode("utf-8"))


def list_text(files):
    """files: [(entry name, size, sha256 hex)] of the release's files (no
    folders); the canonical text as bytes."""
    rows = sorted(((key(name), name, size, sha256.lower()) for name, size, sha256 in files))
    lines = [HEAD]
    previous = None
    for k, name, size, sha256 in rows:
        if k == previous:
            raise FileListError("%r is in the release twice (names are compared without regard "
                                "to case, as Windows does)" % name)
        previous = k
        if any(ord(c) < 0x20 or ord(c) == 0x7F for c in name) or "\\" in name:
            raise FileListError("%r cannot be listed: no control characters, '/' as separator"
                                % name)
        lines.append("%s %d %s" % (sha256, size, name))
    return ("\n".join(lines) + "\n").encode("utf-8")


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
