"""The values of the application's side of the contract, read from
include/qbupdate/updater_contract.h itself, so that the test rig and the
scripts never spell a switch name, a log level or the main executable's
name a second time."""
import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       "include", "qbupdate", "updater_contract.h")


def _read_constants():
    with open(_HEADER, encoding="utf-8") as f:
        text = f.read()
    values = dict(re.findall(r'constexpr const wchar_t\* (k\w+) = L"([^"]*)";', text))
    for name, number in re.findall(r"constexpr (?:unsigned|std::uint32_t|int) (k\w+) = (0x[0-9A-Fa-f]+|[0-9]+);",
                                   text):
        values[name] = int(number, 0)
    return values


_VALUES = _read_constants()


def value(name):
    """The constant `name` of the header (e.g. "kSwitchAppDir"); a missing
    one is an error, not a default."""
    assert name in _VALUES, "%s is not a constant of %s" % (name, _HEADER)
    return _VALUES[name]


def switch(name, value_text=None):
    """The switch of header constant `name` as it goes on a command line:
    "--app-dir" or "--app-dir=VALUE"."""
    text = "--" + value(name)
    return text if value_text is None else "%s=%s" % (text, value_text)
