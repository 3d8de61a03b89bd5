"""The entry names the updater refuses, and why, for the publishing tools.

The same rule as the updater's own (package/entry_name.cpp), on the same
decoded text, with the same reasons: tests/package/entry_names.txt is the
table both are tested with. The updater also folds letter case the way
Windows compares names (fold_case), for duplicates and for deltas.
"""
import re

DEVICE_NAMES = {"con", "prn", "aux", "nul", "conin$", "conout$"}
# ".qbdelta" holds a delta package's own entries (tools/file_patch.py).
RESERVED_TOP_FOLDERS = {"user data", ".update", ".qbdelta"}
# No file name on Windows may hold these; the shell's wildcards are among them.
FORBIDDEN = set('<>"|?*') | {chr(c) for c in range(0x20)}
# The superscript digits count as digits for COM and LPT.
PORT_DIGITS = set("0123456789\u00b9\u00b2\u00b3")
# The longest name the updater reads whole, in UTF-16 code units.
LONGEST_NAME = 259


def _ascii_lower(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def _is_device_name(component):
    """Windows opens a device for these names in any folder and whatever
    follows the first dot ("nul.txt"); spaces before that dot do not count."""
    stem = _ascii_lower(component.split(".", 1)[0].rstrip(" "))
    if stem in DEVICE_NAMES:
        return True
    return len(stem) == 4 and stem[:3] in ("com", "lpt") and stem[3] in PORT_DIGITS


def _is_reserved_top(component):
    # A short alias ("USERDA~1") may reach a reserved folder too.
    return (_ascii_lower(component) in RESERVED_TOP_FOLDERS
            or (len(component) <= 12 and "~" in component))


def refusal(name, application=True):
    """The updater's reason for refusing entry `name` ("device name", ...),
    or None. application: the entry goes into the application directory,
    whose "User Data" and ".update" are not the publisher's."""
    if not name:
        return "empty name"
    if ".." in name:
        return "parent reference"
    if name[0] in "/\\":
        return "absolute path"
    if len(name) >= 2 and name[1] == ":" and "a" <= _ascii_lower(name[0]) <= "z":
        return "drive prefix"
    if ":" in name:
        return "colon in name"
    if any(c in FORBIDDEN for c in name):
        return "forbidden character"
    top = True
    for component in re.split(r"[\\/]", name):
        if not component:
            continue
        if component != "." and component[-1] in ". ":
            return "trailing dot or space"
        if _is_device_name(component):
            return "device name"
        if component == ".":
            continue
        if top and application and _is_reserved_top(component):
            return "reserved folder"
        top = False
    if len(name.encode("utf-16-le", "surrogatepass")) // 2 > LONGEST_NAME:
        return "name too long"
    return None


EXPLANATIONS = {
    "empty name": "it is empty",
    "parent reference": "it holds '..'",
    "absolute path": "it starts with a separator",
    "drive prefix": "it starts with a drive",
    "colon in name": "it holds ':', which names an NTFS stream",
    "forbidden character": "it holds one of < > \" | ? * or a control character",
    "trailing dot or space": "a component ends in a dot or a space",
    "device name": "a component is a Windows device name",
    "reserved folder": "its top folder is one the updater keeps for itself and the user",
    "name too long": "it is longer than the %d characters the updater reads" % LONGEST_NAME,
}


def explain(reason):
    """A sentence for a publisher about a reason of refusal()."""
    return "%s (%s)" % (EXPLANATIONS.get(reason, reason), reason)


def fold_case(name):
    """The name as Windows compares it: each character's simple upper case
    (one character for one, as CharUpperBuffW maps them; "ß" stays)."""
    out = []
    for c in name:
        upper = c.upper()
        out.append(upper if len(upper) == 1 else c)
    return "".join(out)
