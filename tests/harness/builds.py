"""Where the integration tests find the builds and their programs."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build_dir():
    """$BUILD_DIR (default "build"); a relative one is taken from the checkout."""
    b = os.environ.get("BUILD_DIR", "build")
    return b if os.path.isabs(b) else os.path.join(ROOT, b)


def qbtool_path(build_dir, windows):
    """qbtool of the native build (build_dir: build/native) or qbtool.exe of
    the Windows build (build/win32); a missing build is an error, not a skip."""
    path = os.path.join(build_dir, "qbtool.exe" if windows else "qbtool")
    assert os.path.exists(path), "%s is missing: run scripts/build" % path
    return path


def zstd_source_dir():
    """zstd's sources, which scripts/build fetches beside the builds; a
    configure of the tree of one's own needs them."""
    path = os.path.join(build_dir(), "third_party", "zstd-1.5.4")
    assert os.path.exists(path), "%s is missing: run scripts/build" % path
    return path
