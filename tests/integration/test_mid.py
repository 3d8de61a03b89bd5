"""qbtool mid: this machine's id and the id for given facts."""

import pytest

from test_package_extract import qbtool  # noqa: F401  (fixture)

WORKED = [
    ("", "0", "0" * 50),
    ("", "2", "0000000000000000000000000000000000000000000000025B"),
    ("S-1-5-21-1-2-3", "2", "727AF0512AB5454598F916760C7B349BDAB307FD00000002ED"),
    ("S-1-5-21-1-2-3", "FEDCBA98", "727AF0512AB5454598F916760C7B349BDAB307FDFEDCBA98FD"),
    ("S-1-5-21-1-2-3", "0xfedcba98", "727AF0512AB5454598F916760C7B349BDAB307FDFEDCBA98FD"),
]


@pytest.mark.parametrize("sid,serial,expected", WORKED)
def test_worked_values(qbtool, sid, serial, expected):  # noqa: F811
    r = qbtool.run("mid", "--sid", sid, "--serial", serial)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == expected.encode()


def test_this_machine(qbtool):  # noqa: F811
    first = qbtool.run("mid")
    if qbtool.prefix is None:
        # The native build has neither fact: it says so, with no id.
        assert first.returncode == 1 and first.stdout == b""
        assert b"needs Windows" in first.stderr
        return
    second = qbtool.run("mid")
    assert first.returncode == 0 and first.stdout == second.stdout
    text = first.stdout.strip().decode()
    # Wine's facts: the SID S-1-5-21-0-0-0 and C:'s serial number 43000000.
    assert text == "6999365F9D608F8475CED67A9D4754529249200F43000000E5"


@pytest.mark.parametrize("args", [["--sid"], ["--sid", "S-1"], ["--serial", "1"], ["--bogus"],
                                  ["--sid", "a", "--serial", "1", "--sid", "b"]])
def test_usage(qbtool, args):  # noqa: F811
    assert qbtool.run("mid", *args).returncode == 2


@pytest.mark.parametrize("serial", ["xyz", "123456789", ""])
def test_bad_serial(qbtool, serial):  # noqa: F811
    r = qbtool.run("mid", "--sid", "S-1", "--serial", serial)
    assert r.returncode == 1 and b"--serial" in r.stderr
