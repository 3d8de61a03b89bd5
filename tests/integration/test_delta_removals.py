"""Deltas that remove what a release no longer has, end to end: qbupdate.exe
under Wine against stores that tools/publish wrote, served by
tools/update_server and by nginx. Files and folders go, a file becomes a
folder and a folder a file; the installed tree equals a fresh install of the
newest release each time, also after a run killed in the middle of the
removals."""
import os
import shutil
import zipfile

import pytest

from store_rig import store  # noqa: F401 (fixture)
from test_delta_patches import delta_path
from test_delta_update import (OLD, NEW, OLDER, SERVERS, install,  # noqa: F401
                               publish_releases, published_store, put_new_exe_in_place, serve,
                               tree, update)
from test_signed_delta import signed_install  # noqa: F401 (fixture)
from test_signed_release import release_keys  # noqa: F401 (fixture)
from test_update_run import update_host  # noqa: F401 (fixture)
from update_rig import wait_for

LINE = "[update] Run Update..."

RELEASES = {
    OLDER: {"readme.txt": b"first\r\n", "old.txt": b"to go\r\n",
            "plugins/old/x.dll": b"x" * 3000, "plugins/old/sub/y.dll": b"y" * 100,
            "plugins/kept.dll": b"kept", "swap": b"a file first", "swapdir/s.txt": b"s",
            "empty/": None},
    # Removes old.txt, plugins/old/ with all in it and the empty folder; swap
    # becomes a folder and swapdir a file.
    OLD: {"readme.txt": b"second\r\n", "plugins/kept.dll": b"kept",
          "swap/in.dll": b"a folder now", "swapdir": b"a file now", "late.txt": b"added\r\n"},
    # Removes late.txt; old.txt comes back.
    NEW: {"readme.txt": b"third\r\n", "plugins/kept.dll": b"kept",
          "swap/in.dll": b"a folder now", "swapdir": b"a file now", "old.txt": b"back again"},
}


@pytest.fixture(scope="module")
def removal_store(tmp_path_factory, win32_dir):
    with published_store(tmp_path_factory, win32_dir, "removal-store", RELEASES) as store:
        yield store


def index_lines(store, version, base, kind):
    with zipfile.ZipFile(delta_path(store, version, base)) as z:
        text = z.read(".qbdelta/index").decode()
    return [line.split("\t", 1)[1] for line in text.splitlines() if line.startswith(kind + "\t")]


def test_the_index_names_every_removed_file_and_folder(removal_store):
    store, _ = removal_store
    assert sorted(index_lines(store, OLD, OLDER, "remove")) == [
        "empty/", "old.txt", "plugins/old/", "plugins/old/sub/", "plugins/old/sub/y.dll",
        "plugins/old/x.dll", "swap", "swapdir/", "swapdir/s.txt"]
    assert index_lines(store, NEW, OLD, "remove") == ["late.txt"]


@pytest.mark.parametrize("kind", SERVERS)
@pytest.mark.parametrize("base", [OLDER, OLD])
def test_a_delta_with_removals_installs_as_a_fresh_release(removal_store, serve, install, kind,
                                                           base):  # noqa: F811
    store, conf = removal_store
    fresh = install(NEW, RELEASES[NEW], name="Fresh")
    app = install(base, RELEASES[base])
    with serve(kind, store, conf) as served:
        assert update(app) == 1, app.driver_lines()[-3:]
        assert {p for p, _ in served.package_requests()} == {
            "/home/%s/delta/%s/quorbin-%s-from-%s.zip" % (NEW, base, NEW, base)}
    put_new_exe_in_place(app)
    assert tree(app.path) == tree(fresh.path)


def test_a_chain_of_three_releases_with_a_removal_in_the_middle(tmp_path, store, serve,
                                                               install, win32_dir):  # noqa: F811
    conf = tmp_path / "store.conf"
    publish_releases(tmp_path, store, {OLDER: RELEASES[OLDER]}, win32_dir, conf)
    app = install(OLDER, RELEASES[OLDER])
    for version, kind in ((OLD, "nginx"), (NEW, "update_server")):
        publish_releases(tmp_path, store, {version: RELEASES[version]}, win32_dir, conf)
        with serve(kind, store, conf) as served:
            assert update(app) == 1, app.driver_lines()[-3:]
            (path, _), *_ = served.package_requests()
        assert "/delta/" in path
        put_new_exe_in_place(app)
        fresh = install(version, RELEASES[version], name="Fresh" + version)
        assert tree(app.path) == tree(fresh.path)
        app.write_config("")  # the next day


def test_a_signed_delta_with_removals_passes_the_signed_tree_check(
        tmp_path, store, serve, signed_install, win32_dir, release_keys):  # noqa: F811
    conf = tmp_path / "store.conf"
    publish_releases(tmp_path, store, {v: RELEASES[v] for v in (OLDER, OLD)}, win32_dir, conf,
                     "--sign-key", os.path.join(release_keys, "first.pem"))
    fresh = signed_install(OLD, name="Fresh", files=RELEASES[OLD])
    app = signed_install(OLDER, files=RELEASES[OLDER])
    with serve("nginx", store, conf):
        assert update(app) == 1, app.driver_lines()[-3:]
    assert LINE + "Check Staged Tree OK" in app.driver_lines()
    put_new_exe_in_place(app)
    assert tree(app.path) == tree(fresh.path)


@pytest.mark.parametrize("planted", ["plugins", "plugins/old"])
def test_a_link_on_a_removed_path_stops_the_install_before_anything_moves(
        removal_store, serve, install, tmp_path, planted):  # noqa: F811
    """A folder on the way to removed files, or the removed folder itself,
    made a link (a host symbolic link stands in for a junction) to a folder
    of someone else's: nothing there is removed, nothing is installed."""
    store, conf = removal_store
    victim = tmp_path / "victim"
    (victim / "old" / "sub").mkdir(parents=True)
    for name in ("old/x.dll", "old/sub/y.dll", "x.dll", "sub/y.dll"):
        (victim / name).parent.mkdir(parents=True, exist_ok=True)
        (victim / name).write_bytes(b"not the application's")
    app = install(OLDER, RELEASES[OLDER])
    link = os.path.join(app.path, *planted.split("/"))
    shutil.rmtree(link)
    os.symlink(str(victim if planted == "plugins" else victim / "old"), link)
    before = tree(app.path)
    victim_before = tree(str(victim))
    with serve("update_server", store, conf):
        assert update(app) == 0
    assert tree(str(victim)) == victim_before
    assert app.driver_lines()[-1].startswith(LINE + "UNZIP PACKAGE FAILED: " +
                                             planted.replace("/", "\\") + ": a link"), \
        app.driver_lines()[-1]
    assert tree(app.path) == before


def many_removals():
    """A base of 600 files in 30 folders that the release removes, and one
    file it changes: the removals are most of the commit."""
    base = {"gone/d%02d/f%03d.dat" % (i % 30, i): b"%d" % i * 50 for i in range(600)}
    base["readme.txt"] = b"base\r\n"
    return base, {"readme.txt": b"release\r\n"}


def reset_to(app, files):
    """The application's tree made `files` (as tree() gives it) again, and
    a fresh schedule."""
    for name in sorted(tree(app.path), reverse=True):  # children first
        if name not in files:
            path = os.path.join(app.path, *name.rstrip("/").split("/"))
            os.rmdir(path) if name.endswith("/") else os.remove(path)
    for name, data in sorted(files.items()):  # parents first
        path = os.path.join(app.path, *name.rstrip("/").split("/"))
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "wb") as f:
                f.write(data)
    app.write_config("")


def first_removal(app, journal):
    """The path of the journal's first removed file (None when the journal
    is gone meanwhile)."""
    try:
        with open(journal, encoding="utf-8") as f:
            records = f.read().splitlines()
    except FileNotFoundError:
        return None
    name = next(r.split("\t", 1)[1] for r in records if r.startswith("remove\t"))
    return os.path.join(app.path, *name.split("\\"))


def test_a_run_killed_in_the_removals_is_undone_at_the_next_start(tmp_path, store, serve,
                                                                  install, win32_dir):  # noqa: F811
    base, release = many_removals()
    conf = tmp_path / "store.conf"
    publish_releases(tmp_path, store, {OLD: base, NEW: release}, win32_dir, conf)
    assert len(index_lines(store, NEW, OLD, "remove")) == 631
    app = install(OLD, base)
    old_tree = tree(app.path)
    journal = os.path.join(app.path, ".update", "journal")
    with serve("update_server", store, conf):
        _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=300000")
        # The kill may miss the removals (too early or too late); then the
        # run is made again from the base: at most five times.
        for _ in range(5):
            updater = app.popen(app.qbupdate, *app.updater_switches(0, hwnd),
                                env=app.record_env())
            wait_for(lambda: os.path.exists(journal) or updater.poll() is not None, 120,
                     "the commit", interval=0.001)
            # Then the journal's first removal made.
            first = first_removal(app, journal)
            wait_for(lambda: first is None or not os.path.exists(first)
                     or updater.poll() is not None, 60, "a removal", interval=0.001)
            updater.kill()
            updater.wait(timeout=30)
            if os.path.exists(journal) and tree(app.path) != old_tree:
                break
            reset_to(app, old_tree)
        assert os.path.exists(journal), "no kill landed inside the commit"
        assert tree(app.path) != old_tree, "no kill landed after a removal"
    # The next start, with the server gone: the undo alone.
    assert app.run_updater(*app.updater_switches(0, hwnd)) == 0
    assert LINE + "INTERRUPTED UPDATE UNDONE" in app.driver_lines()
    assert tree(app.path) == old_tree
    app.close()
    # And the one after that installs the release.
    fresh = install(NEW, release, name="Fresh")
    app.write_config("")
    with serve("update_server", store, conf):
        assert update(app) == 1, app.driver_lines()[-3:]
    put_new_exe_in_place(app)
    assert tree(app.path) == tree(fresh.path)
