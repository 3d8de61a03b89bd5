"""Delta packages and staged rollout in the release store: what tools/publish
puts into a delta and when it makes none, how tools/update_server and real
nginx with the configuration the tools write pick a release and a package,
and that both give the same answer to the same query."""
import hashlib
import os
import random
import subprocess
import zipfile

import pytest

from store_rig import (Server, fetch_all, free_port, make_tree, manifest_values,
                       nginx_arguments, publish, query_path, rollout, start_nginx)
from store_rig import store  # noqa: F401 (fixture)

import rollout_rule

BASE_URL = "http://127.0.0.1:9"
NEW = "quorbin_new.exe"
INDEX = ".qbdelta/index"


def exe(tmp_path, version):
    path = tmp_path / ("exe-%s" % version)
    path.write_bytes(b"MZ main executable " + version.encode())
    return str(path)


def publish_tree(tmp_path, store, version, files, *extra, new_exe=True):
    src = make_tree(tmp_path / ("src-" + version), files)
    args = list(extra) + (["--new-exe", exe(tmp_path, version)] if new_exe else [])
    r = publish(src, store, version, "home", BASE_URL, *args)
    assert r.returncode == 0, r.stderr
    return r


def delta_zip(store, version, base):
    return (store / "home" / version / "delta" / base /
            ("quorbin-%s-from-%s.zip" % (version, base)))


DELTA_CASES = [
    # (case, base files, release files, release brings a new exe,
    #  delta entries or None for no delta, text on stderr)
    ("changed file", {"a.txt": b"1", "b.txt": b"2"}, {"a.txt": b"1", "b.txt": b"3"}, True,
     ["b.txt", NEW], "delta from 1.0.0.0: 2 new or changed files"),
    ("same size, one byte differs", {"a.bin": bytes(4096)}, {"a.bin": bytes(4095) + b"\1"},
     True, ["a.bin", NEW], "delta from 1.0.0.0"),
    ("new file in new folders", {"a.txt": b"1"}, {"a.txt": b"1", "d/e/f.txt": b"x"}, True,
     ["d/", "d/e/", "d/e/f.txt", NEW], "delta from 1.0.0.0"),
    # A folder the base has needs no entry.
    ("changed file in an old folder", {"s/a.txt": b"1", "s/b.txt": b"1"},
     {"s/a.txt": b"2", "s/b.txt": b"1"}, True, ["s/a.txt", NEW], "delta from 1.0.0.0"),
    ("new file in an old folder below a new one", {"s/a.txt": b"1"},
     {"s/a.txt": b"1", "s/n/b.txt": b"2"}, True, ["s/n/", "s/n/b.txt", NEW],
     "delta from 1.0.0.0"),
    ("new empty folder", {"a.txt": b"1"}, {"a.txt": b"1", "empty/": None}, True,
     ["empty/", NEW], "delta from 1.0.0.0"),
    # Windows places names without regard to case: the file is there.
    ("name differs in case only", {"Readme.txt": b"1"}, {"readme.txt": b"1"}, True, [NEW],
     "delta from 1.0.0.0"),
    ("only the main executable", {"a.txt": b"1"}, {"a.txt": b"1"}, True, [NEW],
     "delta from 1.0.0.0: 1 new or changed files"),
    # The base's quorbin_new.exe has become quorbin.exe on the client.
    ("no new executable this time", {"a.txt": b"1"}, {"a.txt": b"2"}, False, ["a.txt"],
     "delta from 1.0.0.0"),
    ("nothing changed", {"a.txt": b"1"}, {"a.txt": b"1"}, False, None, "nothing changed"),
    # What the release no longer has, the delta's index names.
    ("file removed", {"a.txt": b"1", "old.txt": b"o"}, {"a.txt": b"2"}, True,
     ["a.txt", NEW, INDEX], "2 new or changed files (0 as patches), 1 removed"),
    ("folder removed", {"a.txt": b"1", "gone/x.txt": b"x"}, {"a.txt": b"1"}, False,
     [INDEX], "0 new or changed files (0 as patches), 2 removed"),
    ("file became a folder", {"x": b"1"}, {"x/y": b"2"}, True, ["x/", "x/y", NEW, INDEX],
     "1 removed"),
]
REMOVED = {"file removed": ["old.txt"], "folder removed": ["gone/", "gone/x.txt"],
           "file became a folder": ["x"]}


@pytest.mark.parametrize("case,base,files,new_exe,entries,message", DELTA_CASES,
                         ids=[c[0] for c in DELTA_CASES])
def test_delta_holds_what_changed_or_is_not_made(tmp_path, store, case, base, files, new_exe,
                                                 entries, message):
    publish_tree(tmp_path, store, "1.0.0.0", base)
    r = publish_tree(tmp_path, store, "1.1.0.0", files, "--delta", new_exe=new_exe)
    assert message in r.stderr
    package = delta_zip(store, "1.1.0.0", "1.0.0.0")
    manifest = store / "home" / "1.1.0.0" / "delta" / "1.0.0.0" / "manifest.ini"
    if entries is None:
        assert not package.exists() and not manifest.exists()
        return
    with zipfile.ZipFile(package) as z:
        assert z.namelist() == entries
        removed = [line.split("\t", 1)[1] for line in z.read(INDEX).decode().splitlines()
                   if line.startswith("remove\t")] if INDEX in entries else []
        assert removed == REMOVED.get(case, [])
        for name in entries:
            if not name.endswith("/") and name != INDEX:
                want = (open(exe(tmp_path, "1.1.0.0"), "rb").read() if name == NEW
                        else files[name])
                assert z.read(name) == want
    assert manifest_values(manifest.read_bytes()) == {
        "ver": "1.1.0.0",
        "md5": hashlib.md5(package.read_bytes()).hexdigest(),
        "url": BASE_URL + "/home/1.1.0.0/delta/1.0.0.0/quorbin-1.1.0.0-from-1.0.0.0.zip",
    }
    t = subprocess.run(["unzip", "-t", str(package)], capture_output=True, text=True)
    assert t.returncode == 0, t.stdout


def test_delta_keep_and_replaced_base(tmp_path, store):
    files = {"a.txt": b"1"}
    for v in ["1.0.0.0", "1.1.0.0", "1.2.0.0"]:
        publish_tree(tmp_path, store, v, files)
    publish_tree(tmp_path, store, "1.3.0.0", files, "--delta-keep", "2")
    assert sorted(os.listdir(store / "home" / "1.3.0.0" / "delta")) == ["1.1.0.0", "1.2.0.0"]

    # A delta made from a release that is then replaced would unpack over
    # the wrong files: it goes with the old base.
    src = make_tree(tmp_path / "replaced", {"a.txt": b"other"})
    r = publish(src, store, "1.2.0.0", "home", BASE_URL, "--force")
    assert r.returncode == 0, r.stderr
    assert "removed the delta from 1.2.0.0 to 1.3.0.0" in r.stderr
    assert os.listdir(store / "home" / "1.3.0.0" / "delta") == ["1.1.0.0"]


def test_bad_delta_and_rollout_arguments(tmp_path, store):
    src = make_tree(tmp_path / "src", {"a.txt": b"1"})
    for args, message in [(["--delta-keep", "0"], "whole number"),
                          (["--rollout", "101"], "percentage"),
                          (["--rollout", "10.001"], "percentage"),
                          (["--rollout", "-1"], "percentage")]:
        r = publish(src, store, "1.0.0.0", "home", BASE_URL, *args)
        assert r.returncode == 2 and message in r.stderr, (args, r.stderr)
    conf = tmp_path / "store.conf"
    for args in [["--nginx-root", '/srv/a"b'], ["--nginx-listen", "80; include /etc/x"]]:
        r = publish(src, store, "1.0.0.0", "home", BASE_URL, "--nginx-conf", str(conf), *args)
        assert r.returncode == 1 and "cannot be written into an nginx" in r.stderr, r.stderr
    assert os.listdir(store) == [] and not conf.exists()
    publish_tree(tmp_path, store, "1.0.0.0", {"a.txt": b"1"})
    for version, percent, message in [("1.0.0.0", "100.5", "bad percentage"),
                                      ("1.0.0.0", "ten", "bad percentage"),
                                      ("1.1.0.0", "10", "no release 1.1.0.0")]:
        r = rollout(store, version, percent)
        assert r.returncode == 1 and message in r.stderr, r.stderr


def test_latest_is_the_newest_release_out_to_everyone(tmp_path, store):
    latest = store / "home" / "latest.ini"
    publish_tree(tmp_path, store, "1.0.0.0", {"a.txt": b"1"})
    publish_tree(tmp_path, store, "1.1.0.0", {"a.txt": b"2"}, "--rollout", "10")
    assert manifest_values(latest.read_bytes())["ver"] == "1.0.0.0"
    assert rollout(store, "1.1.0.0", "100").returncode == 0
    assert manifest_values(latest.read_bytes())["ver"] == "1.1.0.0"
    assert rollout(store, "1.1.0.0", "0").returncode == 0
    assert rollout(store, "1.0.0.0", "50").returncode == 0
    # No release is out to everyone: a plain static server answers nothing.
    assert not latest.exists()
    # A damaged rollout value reaches no one rather than everyone.
    (store / "home" / "1.0.0.0" / "release.ini").write_text("[release]\nrollout=lots\n")
    srv = Server(store, tmp_path)
    try:
        assert srv.get(query_path("0.9.0.0", "unknown"))[2] == b""
        mid = next(m for m in machine_ids(200) if rollout_rule.is_in(m, 5000))
        assert srv.get(query_path("0.9.0.0", mid))[2] == b""
    finally:
        srv.stop()


def machine_ids(count, seed=1):
    """Ids as the updater makes them: half from random machines, half from
    machines that share the account SID and differ in the volume serial
    (as every Wine prefix does), so that only the last 10 digits vary."""
    rng = random.Random(seed)
    sid_part = hashlib.sha1("S-1-5-21-0-0-0".encode("utf-16-le")).hexdigest().upper()
    ids = []
    for i in range(count):
        head = sid_part if i % 2 else rng.randbytes(20).hex().upper()
        ids.append(head + rng.randbytes(5).hex().upper())
    return ids


@pytest.fixture
def staged_store(tmp_path, store):
    """1.0 and 1.1 out to everyone, 1.2 at 50 percent, deltas to 1.1 and 1.2;
    the nginx configuration written by the tools."""
    port = free_port()
    conf = tmp_path / "store.conf"
    publish_tree(tmp_path, store, "1.0.0.0", {"a.txt": b"1", "b.txt": b"1"})
    publish_tree(tmp_path, store, "1.1.0.0", {"a.txt": b"2", "b.txt": b"1"}, "--delta")
    publish_tree(tmp_path, store, "1.2.0.0", {"a.txt": b"3", "b.txt": b"1"}, "--delta",
                 "--rollout", "50", *nginx_arguments(conf, port))
    return store, conf, port


def test_query_answers_with_deltas_and_rollout(tmp_path, staged_store):
    store, conf, nginx_port = staged_store
    ids = machine_ids(100)
    inside = next(m for m in ids if rollout_rule.is_in(m, 5000))
    outside = next(m for m in ids if not rollout_rule.is_in(m, 5000))
    rows = [
        # (v, m, answer, served ver, package path in the manifest or None, package)
        ("1.0.0.0", inside, "delta", "1.2.0.0", "1.2.0.0/delta/1.0.0.0", "delta"),
        ("1.0.0.0", outside, "delta", "1.1.0.0", "1.1.0.0/delta/1.0.0.0", "delta"),
        ("1.1.0.0", inside, "delta", "1.2.0.0", "1.2.0.0/delta/1.1.0.0", "delta"),
        ("1.1.0.0", outside, "held", "1.1.0.0", "1.1.0.0", None),
        ("1.2.0.0", inside, "current", "1.2.0.0", "1.2.0.0", None),
        # Outside the rollout a machine at 1.2 is offered 1.1: not newer, no
        # downgrade.
        ("1.2.0.0", outside, "held", "1.1.0.0", "1.1.0.0", None),
        ("0.9.0.0", inside, "update", "1.2.0.0", "1.2.0.0", "full"),
        ("garbage", outside, "update", "1.1.0.0", "1.1.0.0", "full"),
        ("1.0.0.0", "unknown", "delta", "1.1.0.0", "1.1.0.0/delta/1.0.0.0", "delta"),
        ("1.0.0.0", inside.lower(), "delta", "1.1.0.0", "1.1.0.0/delta/1.0.0.0", "delta"),
        ("1.0.0.0", inside[:-1], "delta", "1.1.0.0", "1.1.0.0/delta/1.0.0.0", "delta"),
    ]
    srv = Server(store, tmp_path)
    nginx = start_nginx(conf)
    try:
        paths = [query_path(v, m) for v, m, *_ in rows]
        from_server = fetch_all(srv.port, paths)
        from_nginx = fetch_all(nginx_port, paths)
        log = srv.log_entries("query")
        assert len(log) == len(rows)
        by_query = {(e["query"]["v"], e["query"]["m"]): e for e in log}
        for (v, m, answer, ver, where, package), body, other in zip(rows, from_server,
                                                                     from_nginx):
            values = manifest_values(body)
            assert values["ver"] == ver, (v, m)
            assert values["url"].startswith("%s/home/%s/quorbin-%s" % (BASE_URL, where, ver))
            entry = by_query[(v, m)]
            assert (entry["answer"], entry["package"], entry["served_version"],
                    entry["rollout"]) == (answer, package, ver, 50), (v, m)
            assert other == body, (v, m)
        for v, s in [("1.0.0.0", "nosuch"), ("1.0.0.0", "..%2Fhome"), ("1.0.0.0", ""),
                     ("1.0.0.0", "HOME"), ("1.0.0.0", "home%00"), ("1.0.0.0", "ho.me")]:
            path = query_path(v, inside, s)
            assert fetch_all(srv.port, [path]) == fetch_all(nginx_port, [path])
        assert fetch_all(nginx_port, [query_path("1.0.0.0", inside, "nosuch")]) == [b""]

        # Package downloads are logged with their kind.
        for path, kind in [("/home/1.2.0.0/delta/1.0.0.0/quorbin-1.2.0.0-from-1.0.0.0.zip",
                            "delta"),
                           ("/home/1.2.0.0/quorbin-1.2.0.0.zip", "full"),
                           ("/home/1.2.0.0/manifest.ini", None)]:
            status, _, body = srv.get(path)
            assert status == 200
            entry = srv.log_entries("file")[-1]
            assert (entry["path"], entry["package"], entry["length"]) == (path, kind, len(body))
    finally:
        nginx.stop()
        srv.stop()


def test_rollout_shares_grow_and_nginx_agrees(tmp_path, store):
    """10,000 machine ids at 10, 50 and 100 percent: the share that gets the
    staged release is within 2 points of the percentage, a machine that is in
    stays in, and nginx splits exactly as tools/update_server does."""
    port = free_port()
    conf = tmp_path / "store.conf"
    publish_tree(tmp_path, store, "1.0.0.0", {"a.txt": b"1"})
    publish_tree(tmp_path, store, "1.1.0.0", {"a.txt": b"2"}, "--rollout", "10")
    ids = machine_ids(10000)
    paths = [query_path("1.0.0.0", m) for m in ids]
    unknown = [query_path("1.0.0.0", "unknown")]
    srv = Server(store, tmp_path)
    previous = set()
    shares = {}
    try:
        for percent in (10, 50, 100):
            r = rollout(store, "1.1.0.0", percent, "home", *nginx_arguments(conf, port))
            assert r.returncode == 0, r.stderr
            nginx = start_nginx(conf)
            try:
                from_nginx = fetch_all(port, paths + unknown)
            finally:
                nginx.stop()
            from_server = fetch_all(srv.port, paths + unknown)
            assert from_nginx == from_server
            got = [manifest_values(b)["ver"] for b in from_server]
            inside = {m for m, ver in zip(ids, got) if ver == "1.1.0.0"}
            shares[percent] = 100.0 * len(inside) / len(ids)
            assert abs(shares[percent] - percent) <= 2, shares
            assert previous <= inside, percent
            previous = inside
            assert got[-1] == ("1.1.0.0" if percent == 100 else "1.0.0.0")
            assert {e["rollout"] for e in srv.log_entries("query")[-len(paths) - 1:]} == {percent}
    finally:
        srv.stop()
    print("rollout shares over %d ids: %s" % (len(ids), shares))


def test_several_staged_releases(tmp_path, store):
    """Releases staged at once, a newer one wider than an older one: each
    machine gets the newest release it is in, and nginx's hash ranges give
    every machine the same release as tools/update_server."""
    port = free_port()
    conf = tmp_path / "store.conf"
    publish_tree(tmp_path, store, "1.0.0.0", {"a.txt": b"0"})
    publish_tree(tmp_path, store, "1.1.0.0", {"a.txt": b"1"}, "--rollout", "50")
    publish_tree(tmp_path, store, "1.2.0.0", {"a.txt": b"2"}, "--rollout", "12.5")
    publish_tree(tmp_path, store, "1.3.0.0", {"a.txt": b"3"}, "--rollout", "30")
    publish_tree(tmp_path, store, "1.4.0.0", {"a.txt": b"4"}, "--rollout", "0",
                 *nginx_arguments(conf, port))
    assert (store / "home" / "1.2.0.0" / "release.ini").read_text() == "[release]\nrollout=12.5\n"
    ids = machine_ids(3000, seed=7)
    paths = [query_path("0.1.0.0", m) for m in ids]
    srv = Server(store, tmp_path)
    nginx = start_nginx(conf)
    try:
        from_server = fetch_all(srv.port, paths)
        assert fetch_all(port, paths) == from_server
    finally:
        nginx.stop()
        srv.stop()
    got = [manifest_values(b)["ver"] for b in from_server]
    counts = {v: got.count(v) for v in set(got)}
    # 1.3 (30%) takes every machine of 1.2 (12.5%); 1.1 gets 30 to 50.
    assert set(counts) == {"1.0.0.0", "1.1.0.0", "1.3.0.0"}
    assert abs(100.0 * counts["1.3.0.0"] / len(ids) - 30) <= 3
    assert abs(100.0 * counts["1.1.0.0"] / len(ids) - 20) <= 3
