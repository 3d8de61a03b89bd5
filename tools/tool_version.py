"""--version for the Python tools: the program's name and the version of
qbupdate it comes with (the project version of the top CMakeLists.txt)."""
import os
import re

_CMAKE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "CMakeLists.txt")


def project_version():
    try:
        with open(_CMAKE, encoding="utf-8") as f:
            found = re.search(r"^project\(\s*qbupdate\s+VERSION\s+([0-9.]+)", f.read(), re.M)
    except OSError:
        found = None
    return found.group(1) if found else "unknown"


def add_argument(parser):
    parser.add_argument("--version", action="version",
                        version="%s (qbupdate %s)" % (parser.prog, project_version()))


def answered(prog, argv):
    """For a tool whose --version names the release it works on (publish,
    rollout): `TOOL --version` alone prints the tool's own version."""
    if argv == ["--version"]:
        print("%s (qbupdate %s)" % (prog, project_version()))
        return True
    return False
