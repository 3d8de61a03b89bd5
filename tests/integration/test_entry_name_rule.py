"""The entry-name rule of the publishing tools against the updater's own:
the table tests/package/entry_names.txt, which the C++ tests of
package/entry_name read too, and tools/publish refusing or writing each
name as the updater would take it."""
import os
import zipfile

import pytest

from store_rig import ROOT, make_tree, publish
from store_rig import store  # noqa: F401 (fixture)

import entry_name_rule

TABLE = os.path.join(ROOT, "tests", "package", "entry_names.txt")


def table():
    """[(name, verdict anywhere, verdict in the application directory)]."""
    rows = []
    with open(TABLE, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip("\n"):
                continue
            anywhere, application, escaped = line.rstrip("\n").split("\t")
            rows.append((escaped.encode("ascii").decode("unicode_escape"), anywhere, application))
    return rows


def test_the_rule_gives_the_updaters_verdicts():
    rows = table()
    assert len(rows) > 50
    for name, anywhere, application in rows:
        assert (entry_name_rule.refusal(name, application=False) or "accepted") == anywhere, name
        assert (entry_name_rule.refusal(name) or "accepted") == application, name


def test_case_folding_is_windows_simple_upper_case():
    fold = entry_name_rule.fold_case
    assert fold("Docs/Größe.txt") == fold("DOCS/GRÖßE.TXT") == "DOCS/GRÖßE.TXT"
    assert fold("Ωmega/жук") == fold("ωMEGA/ЖУК")
    assert fold("更新 \U0001f600") == "更新 \U0001f600"


# Names a file system here can hold as a file below the published folder.
def _publishable(name):
    return (name and not name.startswith("/") and "\\" not in name and "\0" not in name
            and not name.endswith("/") and ".." not in name.split("/"))


@pytest.mark.parametrize("name,verdict", [(n, v) for n, _, v in table()
                                          if _publishable(n) and v != "accepted"])
def test_publish_refuses_what_the_updater_refuses(tmp_path, store, name, verdict):
    src = make_tree(tmp_path / "src", {"ok.txt": b"1", name: b"2"})
    r = publish(src, store, "1.0.0.0")
    assert r.returncode == 1 and "(%s)" % verdict in r.stderr, r.stderr
    assert not (store / "home" / "1.0.0.0").exists()


NON_ASCII = {
    "docs/Gr\u00f6\u00dfe \u00e9.txt": b"latin",
    "\u66f4\u65b0/\u66f4\u65b0.txt": b"cjk",
    "emoji \U0001f600.txt": b"outside the BMP",
    "plain.txt": b"ascii",
}


def test_publish_writes_non_ascii_names_in_utf8_with_the_flag(tmp_path, store):
    src = make_tree(tmp_path / "src", NON_ASCII)
    r = publish(src, store, "1.0.0.0")
    assert r.returncode == 0, r.stderr
    with zipfile.ZipFile(store / "home" / "1.0.0.0" / "quorbin-1.0.0.0.zip") as z:
        infos = {i.filename: i for i in z.infolist()}
        for name, data in NON_ASCII.items():
            assert z.read(name) == data
            assert bool(infos[name].flag_bits & 0x800) == (not name.isascii()), name
    raw = (store / "home" / "1.0.0.0" / "quorbin-1.0.0.0.zip").read_bytes()
    assert "emoji \U0001f600.txt".encode("utf-8") in raw


def test_publish_refuses_names_the_updater_would_cut(tmp_path, store):
    src = make_tree(tmp_path / "src", {("\u66f4" * 80 + "/") * 3 + "x" * 20: b"1"})
    r = publish(src, store, "1.0.0.0")
    assert r.returncode == 1 and "(name too long)" in r.stderr, r.stderr
