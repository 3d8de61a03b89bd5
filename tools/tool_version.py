"""The version the command-line tools print: the project's, from the top
CMakeLists.txt."""
import os
import re

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def text():
    with open(os.path.join(_ROOT, "CMakeLists.txt")) as f:
        m = re.search(r"project\(\s*qbupdate\s+VERSION\s+([0-9.]+)", f.read())
    return m.group(1) if m else "unknown"


def answered(tool, argv):
    """`TOOL --version` alone prints the tool's own version: with other
    arguments, --version names the release the tool works on."""
    if argv == ["--version"]:
        print("%s %s" % (tool, text()))
        return True
    return False
