"""Delta updates end to end: qbupdate.exe under Wine against a store that
tools/publish wrote, served by tools/update_server and by real nginx with the
configuration tools/publish wrote, both on the build's update host."""
import contextlib
import os
import shutil

import pytest

from store_rig import (Server, make_tree, nginx_arguments, publish, rollout,
                       served_folder, start_nginx)
from store_rig import store  # noqa: F401 (fixture)
from test_update_run import update_host  # noqa: F401 (fixture)
from update_rig import UPDATE_PORT, set_version

import rollout_rule

BASE_URL = "http://127.0.0.1:%d" % UPDATE_PORT
OLDER, OLD, NEW = "1.0.0.0", "1.1.0.0", "1.2.0.0"
SERVERS = ["update_server", "nginx"]

RELEASES = {
    OLDER: {"readme.txt": b"first readme\r\n", "bin/tool.dll": b"tool one" * 4000,
            "data/a.dat": bytes(range(256)) * 300, "data/b.dat": b"b" * 70000},
    OLD: {"readme.txt": b"first readme\r\n", "bin/tool.dll": b"tool two" * 4000,
          "data/a.dat": bytes(range(256)) * 300, "data/b.dat": b"b" * 70000,
          "data/c.dat": b"c" * 1000},
    NEW: {"readme.txt": b"third readme\r\n", "bin/tool.dll": b"tool two" * 4000,
          "data/a.dat": bytes(range(256)) * 300, "data/b.dat": b"b" * 70000,
          "data/c.dat": b"c" * 1000, "lang/de/strings.txt": b"Hallo\r\n", "empty/": None},
}


def main_exe(win32_dir, version, out):
    """The test application with the release's version: its quorbin.exe."""
    set_version.set_version(os.path.join(win32_dir, "tests", "apps", "quorbin.exe"), version,
                            str(out))
    return str(out)


def publish_releases(tmp, store, releases, win32_dir, conf, *extra, mtime=None):
    """Each release published with its deltas; mtime: the time its files
    carry (Unix seconds), else when they were written."""
    for version, files in releases.items():
        src = make_tree(tmp / ("src-" + version), files)
        if mtime is not None:
            for name in files:
                os.utime(src / name, (mtime, mtime))
        exe = main_exe(win32_dir, version, tmp / ("quorbin-%s.exe" % version))
        r = publish(src, store, version, "home", BASE_URL, "--new-exe", exe, "--delta",
                    *nginx_arguments(conf, UPDATE_PORT), *extra)
        assert r.returncode == 0, r.stderr


def fresh_install(app, files):
    """What an installer of that release leaves: its files and its quorbin.exe."""
    for name, data in files.items():
        path = os.path.join(app.path, *name.rstrip("/").split("/"))
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def tree(root):
    """{relative name: bytes, or None for a folder} under root, without the
    application's own data and the updater's own folder."""
    found = {}
    for dirpath, dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in ("User Data", ".update")]
        for d in dirs:
            found[os.path.normpath(os.path.join(rel, d)).replace(os.sep, "/") + "/"] = None
        for f in files:
            with open(os.path.join(dirpath, f), "rb") as fh:
                found[os.path.normpath(os.path.join(rel, f)).replace(os.sep, "/")] = fh.read()
    return found


class Served:
    """The store behind the build's update host; package_bytes() reads from
    the server's own log the package bytes it sent and of which kind."""

    def __init__(self, kind, store, conf, tmp):
        self.kind = kind
        if kind == "update_server":
            self.server = Server(store, tmp, "--port", str(UPDATE_PORT))
        else:
            self.server = start_nginx(conf)

    def package_requests(self):
        """[(path, bytes sent)] of the package downloads, oldest first."""
        if self.kind == "update_server":
            return [(e["path"], e["length"]) for e in self.server.log_entries("file")
                    if e["package"] is not None]
        found = []
        for e in self.server.access_log():
            path = e["request"].split(" ")[1]
            if path.endswith(".zip"):
                found.append((path, e["bytes"]))
        return found

    def stop(self):
        self.server.stop()


@contextlib.contextmanager
def published_store(tmp_path_factory, win32_dir, name, releases):
    """(store, nginx configuration) of `releases` published with deltas, in
    the folder nginx may serve; the store goes afterwards."""
    tmp = tmp_path_factory.mktemp(name)
    store, conf = served_folder(), tmp / "store.conf"
    publish_releases(tmp, store, releases, win32_dir, conf)
    try:
        yield store, conf
    finally:
        shutil.rmtree(store, ignore_errors=True)


@pytest.fixture(scope="module")
def release_store(tmp_path_factory, win32_dir):
    with published_store(tmp_path_factory, win32_dir, "delta-store", RELEASES) as store:
        yield store


@pytest.fixture
def serve(tmp_path, update_host):  # noqa: F811
    @contextlib.contextmanager
    def start(kind, store, conf):
        served = Served(kind, store, conf, tmp_path)
        try:
            yield served
        finally:
            served.stop()
    return start


@pytest.fixture
def install(make_app):
    def make(version, files, name="Quorbin"):
        app = make_app(version=version, name=name)
        fresh_install(app, files)
        return app

    return make


def update(app):
    """One updater run for an application that sits with its window; the
    updater is not given its pid, so nothing is handed over."""
    _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    code = app.run_updater(*app.updater_switches(0, hwnd))
    app.close()
    return code


def put_new_exe_in_place(app):
    # What the relaunched application does with a delivered main executable.
    os.replace(os.path.join(app.path, "quorbin_new.exe"), os.path.join(app.path, "quorbin.exe"))


@pytest.mark.parametrize("kind", SERVERS)
@pytest.mark.parametrize("base", [OLDER, OLD])
def test_delta_update_equals_a_fresh_install(release_store, serve, install, kind, base):
    store, conf = release_store
    newest = install(NEW, RELEASES[NEW], name="Fresh")
    app = install(base, RELEASES[base])
    with serve(kind, store, conf) as served:
        assert update(app) == 1, app.driver_lines()
        requests = served.package_requests()
    delta = "/home/%s/delta/%s/quorbin-%s-from-%s.zip" % (NEW, base, NEW, base)
    assert {p for p, _ in requests} == {delta}
    # The package download may be segmented: its bounded range requests
    # bring each byte of the delta once.
    assert sum(n for _, n in requests) == os.path.getsize(str(store) + delta)
    put_new_exe_in_place(app)
    assert tree(app.path) == tree(newest.path)


def big_release(changed):
    """About 50 MB that does not compress, and one small file that differs."""
    files = {"data/blob%02d.bin" % i: os.urandom(1 << 20) for i in range(50)}
    files["bin/core.dll"] = changed * 40000
    return files


@pytest.mark.parametrize("kind", SERVERS)
def test_one_file_change_of_a_big_release_sends_a_small_delta(tmp_path, store, serve, install,
                                                              win32_dir, kind):
    conf = tmp_path / "store.conf"
    old = big_release(b"core one")
    new = dict(old, **{"bin/core.dll": os.urandom(300000)})
    publish_releases(tmp_path, store, {OLD: old, NEW: new}, win32_dir, conf)
    full = os.path.getsize(store / "home" / NEW / ("quorbin-%s.zip" % NEW))
    app = install(OLD, old)
    with serve(kind, store, conf) as served:
        assert update(app) == 1, app.driver_lines()
        sent = sum(n for _, n in served.package_requests())
    assert sent <= full * 0.02, (sent, full)
    with open(os.path.join(app.path, "bin", "core.dll"), "rb") as f:
        assert f.read() == new["bin/core.dll"]
    print("%s: full package %d bytes, delta sent %d bytes (%.2f%%)"
          % (kind, full, sent, 100.0 * sent / full))


def test_locally_changed_base_after_a_delta(release_store, serve, install):
    """The delta replaces what the release changed, whatever the client did
    to it; what the release did not change is not in the delta, and the
    updater checks only the package's digest, so local changes to those
    files stay."""
    store, conf = release_store
    app = install(OLD, RELEASES[OLD])
    with open(os.path.join(app.path, "readme.txt"), "wb") as f:
        f.write(b"edited by the user")      # changed by the release
    with open(os.path.join(app.path, "bin", "tool.dll"), "wb") as f:
        f.write(b"damaged")                 # not changed by the release
    os.remove(os.path.join(app.path, "data", "a.dat"))
    with serve("update_server", store, conf):
        assert update(app) == 1
    after = tree(app.path)
    assert after["readme.txt"] == RELEASES[NEW]["readme.txt"]
    assert after["lang/de/strings.txt"] == RELEASES[NEW]["lang/de/strings.txt"]
    assert after["bin/tool.dll"] == b"damaged"
    assert "data/a.dat" not in after


def test_damaged_delta_is_refused_by_its_digest(release_store, serve, install, tmp_path):
    store, conf = release_store
    copy = tmp_path / "store"
    shutil.copytree(store, copy)
    delta = copy / "home" / NEW / "delta" / OLD / ("quorbin-%s-from-%s.zip" % (NEW, OLD))
    data = bytearray(delta.read_bytes())
    data[len(data) // 2] ^= 0xFF
    delta.write_bytes(bytes(data))
    app = install(OLD, RELEASES[OLD])
    before = tree(app.path)
    with serve("update_server", copy, conf):
        assert update(app) == 0
    assert app.driver_lines()[-1].startswith(
        "[update] Run Update...Check ZIP MD5 FAILED: the package's MD5 is ")
    assert tree(app.path) == before


def test_staged_release_reaches_the_updaters_own_machine_id(tmp_path, store, serve, install, win32_dir):
    """The id the updater sends is one the rollout hashes: outside the
    rollout it is offered the previous release, and at the lowest whole
    percentage that holds it, the staged release through its delta."""
    conf = tmp_path / "store.conf"
    publish_releases(tmp_path, store, {OLD: RELEASES[OLD]}, win32_dir, conf)
    publish_releases(tmp_path, store, {NEW: RELEASES[NEW]}, win32_dir, conf, "--rollout", "0")
    app = install(OLD, RELEASES[OLD])
    with serve("update_server", store, conf) as served:
        assert update(app) == 0
        (query,) = served.server.log_entries("query")
    mid = query["query"]["m"]
    assert rollout_rule.is_valid_mid(mid), mid
    assert (query["answer"], query["served_version"], query["rollout"]) == ("held", OLD, 0)

    percent = next(p for p in range(1, 101) if rollout_rule.is_in(mid, p * 100))
    r = rollout(store, NEW, percent, "home", *nginx_arguments(conf, UPDATE_PORT))
    assert r.returncode == 0, r.stderr
    with serve("nginx", store, conf) as served:
        assert update(app) == 1, app.driver_lines()
        assert {p for p, _ in served.package_requests()} == {
            "/home/%s/delta/%s/quorbin-%s-from-%s.zip" % (NEW, OLD, NEW, OLD)}
