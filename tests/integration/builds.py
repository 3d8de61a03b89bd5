"""Where the integration tests find the programs of the builds."""
import os


def qbtool_path(build_dir, windows):
    """qbtool of the native build (build_dir: build/native) or qbtool.exe of
    the Windows build (build/win32); a missing build is an error, not a skip."""
    path = os.path.join(build_dir, "qbtool.exe" if windows else "qbtool")
    assert os.path.exists(path), "%s is missing: run scripts/build" % path
    return path
