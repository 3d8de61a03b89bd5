"""Which files of a release store a web server hands out: the same rule for
tools/update_server and the nginx configuration tools/publish writes.

A store holds packages, manifests and rollout files. A private key left in
it by mistake, a file being written (its name starts with a dot) or a link
pointing out of it is never served: each path component is a plain name
that does not start with a dot, the last one does not end in a key file's
suffix (in any case), and no component below the store is a symbolic link.
"""
import os
import stat

# Private keys and the containers that hold them (PEM, PKCS#8, PKCS#12).
KEY_SUFFIXES = (".pem", ".key", ".p8", ".pk8", ".p12", ".pfx")


def is_plain_component(name):
    return bool(name) and not name.startswith(".") and "\\" not in name and "\0" not in name


def is_key_name(name):
    return name.lower().endswith(KEY_SUFFIXES)


def nginx_key_pattern():
    """An nginx regex location that matches the key files above."""
    return "\\.(%s)$" % "|".join(s[1:] for s in KEY_SUFFIXES)


def open_served(store, components):
    """An open binary file for store/components..., or None when the rule
    refuses it or it is not a regular file. Each folder is opened without
    following a link, relative to the one above, so a link swapped in while
    the path is walked is refused too."""
    if not components or not all(is_plain_component(c) for c in components):
        return None
    if is_key_name(components[-1]):
        return None
    flags = os.O_RDONLY | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
    try:
        folder = os.open(store, os.O_RDONLY | os.O_DIRECTORY | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None
    try:
        for name in components[:-1]:
            below = os.open(name, flags | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = below
        fd = os.open(components[-1], flags | os.O_NONBLOCK, dir_fd=folder)
    except OSError:
        return None
    finally:
        os.close(folder)
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    return os.fdopen(fd, "rb")
