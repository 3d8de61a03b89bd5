"""The file version of a Windows executable, from the fixed part of its
version resource (VS_FIXEDFILEINFO): the version the updater sends as v=."""
import struct

SIGNATURE = struct.pack("<II", 0xFEEF04BD, 0x00010000)


def file_version(data):
    """"A.B.C.D", or None for bytes without a version resource."""
    at = data.find(SIGNATURE)
    if at < 0 or at + 16 > len(data):
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
