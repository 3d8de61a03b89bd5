"""A private network namespace for one test process (a parallel worker).

In its own namespace a worker has its own 127.0.0.1 with every port free,
the build's update host port among them: the end-to-end tests of several
workers serve there at once without taking turns. Entering one needs
CAP_SYS_ADMIN (root); without it the worker stays in the shared namespace
and the update host lock keeps the tests apart.
"""
import ctypes
import fcntl
import socket
import struct

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1

_private = False


def enter_private():
    """Moves the calling thread, and every thread and process it starts from
    now on, into a new network namespace with its loopback up; False when
    the system refuses the namespace."""
    global _private
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    # A new namespace's loopback is down; a socket made here belongs to it.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
    _private = True
    return True


def is_private():
    """Whether this process's tests run in a namespace of their own."""
    return _private
