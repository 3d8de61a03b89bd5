"""qbtool md5 against Python's hashlib, natively and under Wine."""
import hashlib
import os

import pytest

from test_package_extract import qbtool  # noqa: F401  (fixture)


def test_digests_match_hashlib(qbtool, tmp_path):  # noqa: F811
    sizes = [1, 3, 55, 56, 63, 64, 65, 1000, 1 << 20, (1 << 20) + 7]
    for n in sizes:
        data = bytes((i * 97 + (i >> 9)) & 0xFF for i in range(n))
        p = tmp_path / ("f%d.bin" % n)
        p.write_bytes(data)
        r = qbtool.run("md5", qbtool.path(str(p)))
        assert r.returncode == 0, r.stderr
        assert r.stdout.replace(b"\r\n", b"\n") == hashlib.md5(data).hexdigest().encode() + b"\n", n


def test_abc(qbtool, tmp_path):  # noqa: F811
    p = tmp_path / "abc"
    p.write_bytes(b"abc")
    r = qbtool.run("md5", qbtool.path(str(p)))
    assert r.stdout.strip() == b"900150983cd24fb0d6963f7d28e17f72"


@pytest.mark.parametrize("case", ["missing", "empty", "directory"])
def test_no_digest(qbtool, tmp_path, case):  # noqa: F811
    p = tmp_path / "x"
    if case == "empty":
        p.write_bytes(b"")
    elif case == "directory":
        p.mkdir()
    r = qbtool.run("md5", qbtool.path(str(p)))
    assert r.returncode == 1
    assert r.stdout == b""
    message = {"missing": b"no such file", "empty": b"file is empty", "directory": b"is a directory"}
    assert message[case] in r.stderr


def test_unreadable_file(qbtool, tmp_path):  # noqa: F811
    if qbtool.prefix is None and os.geteuid() == 0:
        pytest.skip("root reads every file natively")
    p = tmp_path / "secret"
    p.write_bytes(b"data")
    os.chmod(p, 0)
    try:
        r = qbtool.run("md5", qbtool.path(str(p)))
    finally:
        os.chmod(p, 0o644)
    if qbtool.prefix is not None and r.returncode == 0:
        pytest.skip("Wine running as root reads the file too")
    assert r.returncode == 1 and b"cannot read" in r.stderr


def test_usage(qbtool):  # noqa: F811
    assert qbtool.run("md5").returncode == 2
