"""Per-file patches as tools/publish makes them with the publisher's zstd,
applied by qbtool patch (the updater's decoder), natively and under Wine."""
import random

import pytest

from test_package_extract import qbtool  # noqa: F401  (fixture)

import file_patch


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def edited(base):
    return base[:100000] + noise(1024, 2) + base[101024:2000000] + noise(5000, 3) + base[2000000:]


def test_a_small_edit_costs_its_change_and_applies_to_the_new_file(tmp_path, qbtool):  # noqa: F811
    base = noise(3 << 20, 1)
    new = edited(base)
    old_path = write(tmp_path / "old.bin", base)
    patch = file_patch.make_patch("core.dll", base, new)
    assert patch is not None
    assert len(patch.data) < 12000, len(patch.data)
    assert (patch.base_size, patch.result_size) == (len(base), len(new))
    patch_path = write(tmp_path / "p.zst", patch.data)
    out = tmp_path / "out.bin"

    def apply(old, result_size=patch.result_size, result_sha256=patch.result_sha256):
        out.unlink(missing_ok=True)
        return qbtool.run("patch", qbtool.path(old), qbtool.path(patch_path),
                          qbtool.path(str(out)), str(patch.base_size), patch.base_sha256,
                          str(result_size), result_sha256)
    r = apply(old_path)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == new
    # The wrong base, size or result leaves no file behind.
    other = write(tmp_path / "other.bin", noise(3 << 20, 9))
    for r, reason in ((apply(other), "not the patch's base"),
                      (apply(old_path, result_size=len(new) - 1), "another size"),
                      (apply(old_path, result_sha256="0" * 64), "not the one the index names")):
        assert r.returncode == 1 and reason in r.stderr.decode(), r.stderr
        assert not out.exists()


@pytest.mark.parametrize("case", ["rewritten", "over the bound"])
def test_a_file_goes_whole_where_a_patch_saves_too_little_or_is_too_large(case):
    if case == "rewritten":
        base, new = noise(1 << 20, 1), noise(1 << 20, 2)
    else:
        base, new = bytes(file_patch.LARGEST_PATCHED_FILE + 1), b"small"
    assert file_patch.make_patch("big.bin", base, new) is None
