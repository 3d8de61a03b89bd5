"""docs/integration.md's tables of update.log lines held against the code:
every "[update] " line the updater's sources can write is in exactly one of
the two tables (the lines a run can end on, the lines it always follows with
another), and every line the tables list is one the code writes. A format's
conversions (%s, %lu, ...) are written "..." in the docs. The reasons the
docs give for "Package download stopped: ..." and "UNZIP PACKAGE FAILED:
..." must be texts of the code too."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOC = os.path.join(ROOT, "docs", "integration.md")
# Where the updater's own code lives (tools/ and tests/ write no update.log).
SOURCE_DIRS = ("app", "base", "delta", "download", "install", "mid", "package",
               "package_download", "platform", "release", "util")
PREFIX = "[update] "
# Conversions side by side fill in one text.
CONVERSION = re.compile(r"(?:%[-+ #0-9.]*(?:hh|h|ll|l|z|I64)?[diouxXsScp])+")
TABLE_HEADS = {
    "endings": "| Last line (after `[update] `) |",
    "steps": "| Line (after `[update] `) |",
    "reasons": "| Reason |",
}


def normalized(text):
    return CONVERSION.sub("...", text)


def string_literals(source):
    """The string literals of C++ source outside comments, adjacent ones
    joined as the compiler joins them; escapes are kept as written."""
    literals, i, n = [], 0, len(source)
    joining = False  # the last token was a literal
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            i = source.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c == "'":
            end = i + 1
            while end < n and source[end] != "'":
                end += 2 if source[end] == "\\" else 1
            i, joining = end + 1, False
        elif c == '"':
            end = i + 1
            while end < n and source[end] != '"':
                end += 2 if source[end] == "\\" else 1
            text = source[i + 1:end]
            if joining:
                literals[-1] += text
            else:
                literals.append(text)
            i, joining = end + 1, True
        else:
            if not c.isspace():
                joining = False
            i += 1
    return literals


def code_literals():
    found = []
    for folder in SOURCE_DIRS:
        for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    with open(os.path.join(dirpath, name), encoding="utf-8") as f:
                        found += string_literals(f.read())
    return found


def code_log_lines():
    return {normalized(t[len(PREFIX):]) for t in code_literals() if t.startswith(PREFIX)}


def doc_tables():
    """{table: [first-column texts in backticks, one list per row]}."""
    tables, current = {}, None
    with open(DOC, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            heads = [k for k, head in TABLE_HEADS.items() if line.startswith(head)]
            if heads:
                current = heads[0]
                assert current not in tables, "two tables headed %r" % TABLE_HEADS[current]
                tables[current] = []
            elif current and line.startswith("|"):
                if not line.startswith("|---"):
                    first = line.split(" | ")[0]
                    tables[current].append(re.findall(r"`([^`]+)`", first))
            else:
                current = None
    assert set(tables) == set(TABLE_HEADS), "docs/integration.md lost a table of log lines"
    return tables


def listed(rows):
    return [text for row in rows for text in row]


def test_every_line_of_the_code_is_in_one_table_and_every_listed_line_is_written():
    tables = doc_tables()
    endings, steps = listed(tables["endings"]), listed(tables["steps"])
    for name, lines in (("endings", endings), ("steps", steps)):
        assert len(lines) == len(set(lines)), "listed twice in %s: %s" % (
            name, sorted({l for l in lines if lines.count(l) > 1}))
    assert not set(endings) & set(steps), "in both tables: %s" % sorted(set(endings) & set(steps))
    code = code_log_lines()
    assert len(code) > 40, "the code's log lines were not found"
    documented = set(endings) | set(steps)
    assert not code - documented, "written by the code, missing from docs/integration.md: %s" % (
        sorted(code - documented))
    assert not documented - code, "listed in docs/integration.md, written nowhere: %s" % (
        sorted(documented - code))


def test_every_listed_reason_is_a_text_of_the_code():
    # A reason the code makes by adding a number to a literal ("no byte
    # came for " + N + " s") starts with that literal and then "...".
    literals = {normalized(t) for t in code_literals()}
    reasons = listed(doc_tables()["reasons"])
    assert len(reasons) > 10
    missing = [r for r in reasons
               if r not in literals and not any(r.startswith(l + "...") for l in literals if l)]
    assert not missing, "reasons in docs/integration.md that the code never gives: %s" % missing


def test_the_literal_reader_joins_adjacent_literals_and_skips_comments():
    source = ('// "[update] not this"\n/* "nor this" */ f("a" "b\\"c", \'"\');\n'
              'g("http://x"); h("d"\n  "e");')
    assert string_literals(source) == ['ab\\"c', "http://x", "de"]
