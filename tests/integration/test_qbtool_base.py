"""qbtool version-compare and cmdline, native and under Wine.

Under Wine the arguments travel as one Windows command line (Wine quotes
argv, the program reads GetCommandLineW and splits it with
CommandLineToArgvW), so the same expectations check that path end to end.
"""
import subprocess

import pytest

from tests.harness.builds import qbtool_path


@pytest.fixture(params=["native", "wine"])
def qbtool(request, native_dir, win32_dir):
    """Runs qbtool with arguments; returns (exit code, stdout, stderr) as text."""
    if request.param == "native":
        program = qbtool_path(native_dir, windows=False)

        def run(*args):
            done = subprocess.run([program, *args], capture_output=True, timeout=60)
            return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")
    else:
        program = qbtool_path(win32_dir, windows=True)
        prefix = request.getfixturevalue("wine_session")

        def run(*args):
            done = prefix.run(program, *args, timeout=60, stdin=subprocess.DEVNULL)
            # stdout is in text mode on Windows: lines end in CR LF there.
            return (done.returncode, done.stdout.decode("utf-8").replace("\r\n", "\n"),
                    done.stderr.decode("utf-8").replace("\r\n", "\n"))
    run.kind = request.param
    return run


VERSION_CASES = [
    ("1.2.3.4", "1.2.3.10", "-1"),
    ("1.2.3.10", "1.2.3.4", "1"),
    ("1.2.3.4", "1.2.3.4", "0"),
    ("1.3.0.0", "1.2.65535.65535", "1"),
    (" 1 . 2 . 3 . 4 ", "1.2.3.4", "0"),
    ("0.0.0.0", "65535.65535.65535.65535", "-1"),
]

INVALID_VERSIONS = [
    ("1.2.3", "1.2.3.4"),
    ("1.2.3.4", "1.2.3.4.5"),
    ("01.2.3.4", "1.2.3.4"),
    ("1.2.3.4", "65536.0.0.0"),
    ("1.2.3.4", ""),
]


def test_version_compare(qbtool):
    for a, b, expected in VERSION_CASES:
        code, out, _ = qbtool("version-compare", a, b)
        assert (code, out) == (0, expected + "\n"), (a, b)


def test_version_compare_invalid(qbtool):
    for a, b in INVALID_VERSIONS:
        code, out, _ = qbtool("version-compare", a, b)
        assert (code, out) == (2, "invalid\n"), (a, b)


def test_version_compare_usage(qbtool):
    for args in (["1.2.3.4"], ["1.2.3.4", "1.2.3.4", "x"], []):
        code, out, err = qbtool("version-compare", *args)
        assert code == 2 and out == "" and "usage: qbtool version-compare" in err, args


def _items(out):
    lines = out.split("\n")
    assert lines[-1] == ""
    return lines[:-1]


CMDLINE_CASES = [
    # arguments, expected items after "program:", expected rendering after the program
    (["--App-Dir=C:\\Program Files\\Q\\", "-X=1", "/Log-Level=0x2000000"],
     ["switch: app-dir=C:\\Program Files\\Q\\", "switch: log-level=0x2000000", "switch: x=1",
      "argument: cmdline"],
     '--app-dir="C:\\Program Files\\Q\\\\" -x=1 /log-level=0x2000000 cmdline'),
    (["--a=1", "--A=2", "---x=b=c", "--=v", "--e="],
     ["switch: =v", "switch: -x=b=c", "switch: a=2", "switch: e=", "argument: cmdline"],
     "--a=1 --a=2 ---x=b=c --=v --e cmdline"),
    (["--x", "--", "--y", "-", "/", "z"],
     ["switch: x=", "argument: cmdline", "argument: --", "argument: --y", "argument: -",
      "argument: /", "argument: z"],
     "--x cmdline -- --y - / z"),
    (['--say=he said "hi"', "--dir=a\\b", "--tab=a\tb"],
     ['switch: dir=a\\b', 'switch: say=he said "hi"', "switch: tab=a\tb", "argument: cmdline"],
     '--say="he said \\"hi\\"" --dir="a\\b" --tab="a\tb" cmdline'),
    (["", "two  spaces", "caf\u00e9", "\u4e2d"],
     ["argument: cmdline", "argument: ", "argument: two  spaces", "argument: caf\u00e9",
      "argument: \u4e2d"],
     'cmdline "" "two  spaces" caf\u00e9 \u4e2d'),
]


def test_cmdline(qbtool):
    for args, expected, rendered in CMDLINE_CASES:
        code, out, err = qbtool("cmdline", *args)
        assert code == 0, err
        items = _items(out)
        program = items[0]
        assert program.startswith("program: ")
        assert program.endswith("qbtool.exe" if qbtool.kind == "wine" else "qbtool"), program
        assert items[1:-1] == expected, args
        line = items[-1]
        assert line.startswith("line: ")
        assert line.endswith(" " + rendered), (args, line)


def test_cmdline_number_switches(qbtool):
    # The rendering keeps values as given; only their names are folded.
    code, out, _ = qbtool("cmdline", "--APP-PPID=0x1A", "--log-level=+7")
    assert code == 0
    assert "switch: app-ppid=0x1A" in _items(out)
    assert "switch: log-level=+7" in _items(out)
