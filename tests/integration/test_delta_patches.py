"""Deltas that carry a changed file as a patch (tools/file_patch.py) end to
end: qbupdate.exe under Wine against stores that tools/publish wrote,
served by tools/update_server and by nginx; the installed tree equals a
fresh install of the newest release, and a patch that does not fit what is
installed, or is damaged, leaves the application as it was."""
import hashlib
import io
import os
import random
import re
import shutil
import zipfile

import pytest

from test_delta_update import (OLD, NEW, SERVERS, install,  # noqa: F401
                               publish_releases, published_store, put_new_exe_in_place, serve,
                               tree, update)
from test_update_run import update_host  # noqa: F401 (fixture)

OLDER = "1.0.0.0"
LINE = "[update] Run Update..."
CORE = random.Random(1).randbytes(2 << 20)


def edit(data, at, new):
    return data[:at] + new + data[at + len(new):]


RELEASES = {
    OLDER: {"bin/core.dll": CORE, "readme.txt": b"first\r\n"},
    OLD: {"bin/core.dll": edit(CORE, 1 << 20, b"a change of a few bytes"), "readme.txt": b"second\r\n"},
    NEW: {"bin/core.dll": edit(CORE, 1 << 20, b"another change here") + b"and a tail",
          "readme.txt": b"third\r\n", "lang/strings.txt": b"new file\r\n"},
}


@pytest.fixture(scope="module")
def patch_store(tmp_path_factory, win32_dir):
    with published_store(tmp_path_factory, win32_dir, "patch-store", RELEASES) as store:
        yield store


def delta_path(store, version, base):
    return store / "home" / version / "delta" / base / ("quorbin-%s-from-%s.zip" % (version, base))


@pytest.mark.parametrize("kind", SERVERS)
def test_a_changed_file_goes_as_a_patch_and_installs_as_a_fresh_release(
        patch_store, serve, install, kind):  # noqa: F811
    store, conf = patch_store
    with zipfile.ZipFile(delta_path(store, NEW, OLD)) as z:
        names = z.namelist()
    assert ".qbdelta/index" in names and ".qbdelta/0.zst" in names
    assert "bin/core.dll" not in names
    assert os.path.getsize(delta_path(store, NEW, OLD)) < 400000  # beside a 2 MiB file
    fresh = install(NEW, RELEASES[NEW], name="Fresh")
    app = install(OLD, RELEASES[OLD])
    with serve(kind, store, conf):
        assert update(app) == 1, app.driver_lines()[-3:]
    put_new_exe_in_place(app)
    assert tree(app.path) == tree(fresh.path)


def test_a_chain_of_releases_patches_each_step(tmp_path, serve, install, win32_dir):  # noqa: F811
    store, conf = tmp_path / "store", tmp_path / "store.conf"
    app = install(OLDER, RELEASES[OLDER])
    for version in (OLD, NEW):
        publish_releases(tmp_path, store, {v: RELEASES[v] for v in (OLDER, OLD, NEW)
                                           if v <= version}, win32_dir, conf, "--force")
        with serve("update_server", store, conf):
            assert update(app) == 1, app.driver_lines()[-3:]
        put_new_exe_in_place(app)
        fresh = install(version, RELEASES[version], name="Fresh" + version)
        assert tree(app.path) == tree(fresh.path)
        app.write_config("")  # the next day


def test_a_patched_file_gets_the_releases_time_as_a_whole_file_does(tmp_path, serve, install,
                                                                    win32_dir):  # noqa: F811
    store, conf = tmp_path / "store", tmp_path / "store.conf"
    when = 1577934246  # 2020-01-02 03:04:06 UTC: even seconds, as a ZIP's times are
    publish_releases(tmp_path, store, {v: RELEASES[v] for v in (OLD, NEW)}, win32_dir, conf,
                     mtime=when)
    with zipfile.ZipFile(delta_path(store, NEW, OLD)) as z:
        assert "bin/core.dll" not in z.namelist() and "readme.txt" in z.namelist()
    app = install(OLD, RELEASES[OLD])
    with serve("update_server", store, conf):
        assert update(app) == 1, app.driver_lines()[-3:]
    times = {name: os.stat(os.path.join(app.path, *name.split("/"))).st_mtime
             for name in ("bin/core.dll", "readme.txt", "lang/strings.txt")}
    assert times["bin/core.dll"] == times["readme.txt"] == times["lang/strings.txt"], times
    assert abs(times["readme.txt"] - when) <= 14 * 3600, times  # the ZIP's time is local


def rewrite_delta(store, version, base, change, extra=None):
    """The delta package with change(name, bytes) -> bytes applied to each
    entry (and an extra (name, bytes) entry), and its manifest's md5 to
    match, as a faulty publisher would serve it."""
    path = delta_path(store, version, base)
    out = io.BytesIO()
    with zipfile.ZipFile(path) as z, zipfile.ZipFile(out, "w") as w:
        for info in z.infolist():
            w.writestr(info, change(info.filename, z.read(info)))
        if extra:
            w.writestr(*extra)
    path.write_bytes(out.getvalue())
    manifest = path.parent / "manifest.ini"
    text = manifest.read_text()
    manifest.write_text(re.sub(r"md5=[0-9a-f]+", "md5=" + hashlib.md5(out.getvalue()).hexdigest(),
                               text))


def flip_patch(name, data):
    return data[:100] + bytes([data[100] ^ 0x55]) + data[101:] if name == ".qbdelta/0.zst" else data


def shorter_result(name, data):
    if name != ".qbdelta/index":
        return data
    fields = data.decode().split("\n")[2].split("\t")
    fields[3] = str(int(fields[3]) - 1)
    lines = data.decode().split("\n")
    lines[2] = "\t".join(fields)
    return "\n".join(lines).encode()


@pytest.mark.parametrize("case, reason", [
    ("damaged patch", "patch: damaged patch"),
    ("result longer than the index says", "patch: patch result of another size than declared"),
    ("installed file changed locally", "the installed file is not the patch's base"),
])
def test_a_patch_that_does_not_fit_leaves_the_application_as_it_was(
        patch_store, serve, install, tmp_path, case, reason):  # noqa: F811
    store = tmp_path / "store"
    shutil.copytree(patch_store[0], store)
    if case == "damaged patch":
        rewrite_delta(store, NEW, OLD, flip_patch)
    elif case == "result longer than the index says":
        rewrite_delta(store, NEW, OLD, shorter_result)
    app = install(OLD, RELEASES[OLD])
    if case == "installed file changed locally":
        with open(os.path.join(app.path, "bin", "core.dll"), "r+b") as f:
            f.write(b"local")
    before = tree(app.path)
    with serve("update_server", store, patch_store[1]):
        assert update(app) == 0
    assert app.driver_lines()[-1] == LINE + "UNZIP PACKAGE FAILED: bin\\core.dll: " + reason
    assert tree(app.path) == before


def test_a_package_may_not_ship_other_names_under_the_deltas_folder(patch_store, tmp_path, serve,
                                                                    install):  # noqa: F811
    store = tmp_path / "store"
    shutil.copytree(patch_store[0], store)
    # A delta's own two name forms pass; a third name there does not.
    rewrite_delta(store, NEW, OLD, lambda name, data: data, extra=(".qbdelta/notes.txt", b"x"))
    app = install(OLD, RELEASES[OLD])
    before = tree(app.path)
    with serve("update_server", store, patch_store[1]):
        assert update(app) == 0
    assert app.driver_lines()[-1] == (LINE + "UNZIP PACKAGE FAILED: .qbdelta/notes.txt: name "
                                      "refused: reserved folder")
    assert tree(app.path) == before
