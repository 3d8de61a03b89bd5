"""A signed release is one signed whole, under Wine with the builds that
carry the test release keys: an answer issued before the newest accepted
one is refused (replay), a run without a fresh answer says so (freeze), a
delta from another base is refused, a delta over a locally changed base ends
on the full package with the tree equal to the release, a look-alike
character in a signed value is refused before any conversion, and the keys
rotate through a qbupdate.exe shipped inside a release."""
import email.utils
import os
import random
import shutil
import subprocess
import time

import pytest

from store_rig import Server, make_tree, publish
from test_delta_update import BASE_URL, fresh_install, main_exe, tree
from test_signed_release import (PACKAGE, PACKAGE_PATH, assert_refused, release_keys,  # noqa: F401
                                 release_manifest, signed_app, v1_manifest)
from test_update_run import OLD, NEW, run, server, update_host  # noqa: F401
from update_rig import UPDATE_PORT, contract

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON = "/usr/bin/python3"
PUBLISH = os.path.join(ROOT, "tools", "publish")
LINE = "[update] Run Update..."
FREEZE = "NO FRESH SIGNED ANSWER SINCE"
REPLAY = "MANIFEST REPLAYED: ISSUED BEFORE THE NEWEST ACCEPTED"
STATE_HEAD = "qbupdate-release-state-v1\n"


def release_state(app):
    """What qbtool release-state shows for the application: {place: (where,
    the records in the state's own text form)} for "user" and "folder"."""
    r = app.prefix.run(os.path.join(app.win32_dir, "qbtool.exe"), "release-state",
                       app.win(app.path), text=True)
    assert r.returncode == 0, r.stderr
    shown, place = {}, None
    for line in r.stdout.splitlines():
        if line.startswith("  "):
            if line.strip() != "(none)":
                shown[place][1].append(line.strip() + "\n")
        else:
            place, _, where = line.partition(": ")
            shown[place] = (where, [])
    return {p: (where, STATE_HEAD + "".join(lines) if lines else None)
            for p, (where, lines) in shown.items()}


def user_state(app):
    """The state a per-user install keeps (every install under Wine is one:
    its folders let their user change them)."""
    state = release_state(app)
    assert state["folder"][1] is None  # nothing in APPDIR\.update
    return state["user"][1]


def plant_user_state(app, text):
    value = release_state(app)["user"][0].rpartition(", value ")[2]
    app.prefix.reg_add(r"HKCU\Software\qbupdate\ReleaseState", value, "REG_BINARY",
                       text.encode("ascii").hex())


def first_key(keys):
    return os.path.join(keys, "first.pem")


def test_an_answer_issued_before_the_newest_accepted_is_a_replay(signed_app, server,
                                                                 release_keys):  # noqa: F811
    now = int(time.time())
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    key = first_key(release_keys)
    # The honest answer of today: nothing newer than the installed release.
    server.route("/update.php", body=release_manifest(server, key, url, ver=OLD, issued=now))
    assert run(signed_app) == 0
    assert signed_app.driver_lines()[-1] == LINE + "NO NEWER RELEASE"
    assert user_state(signed_app).startswith(STATE_HEAD + "home %d " % now)
    # A release signed an hour before, still within its expiry, served again.
    server.route("/update.php", body=release_manifest(server, key, url, issued=now - 3600,
                                                      expires=now + 86400))
    assert run(signed_app) == 0
    assert_refused(signed_app, server, REPLAY, package_fetched=False)
    # A first-form signature has no issue time: once a newer form was taken
    # it is a replay too.
    server.route("/update.php", body=v1_manifest(key, url))
    assert run(signed_app) == 0
    assert signed_app.driver_lines()[-1] == LINE + REPLAY
    # Issued later than the newest accepted: installs.
    server.route("/update.php", body=release_manifest(server, key, url, issued=now + 1))
    assert run(signed_app) == 1
    assert open(os.path.join(signed_app.path, "a.txt"), "rb").read() == b"signed content\n"


FREEZE_ROWS = [
    ("no answer", lambda server, key, url: None, "DOWNLOAD URL FAILED"),
    ("the old answer, expired", lambda server, key, url: release_manifest(
        server, key, url, ver=OLD, issued=1500, expires=2000), "MANIFEST EXPIRED"),
    ("an answer older than the newest accepted", lambda server, key, url: release_manifest(
        server, key, url, ver=OLD, issued=500), REPLAY),
]


@pytest.mark.parametrize("name, answer, line", FREEZE_ROWS, ids=[r[0] for r in FREEZE_ROWS])
def test_a_run_without_a_fresh_answer_says_so(signed_app, server, release_keys, name, answer,
                                              line):  # noqa: F811
    # The newest answer accepted so far was issued at 1000 and valid to 2000.
    plant_user_state(signed_app, STATE_HEAD + "home 1000 2000 1.0.0.0\n")
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    body = answer(server, first_key(release_keys), url)
    if body is not None:
        server.route("/update.php", body=body)
    assert run(signed_app) == 0
    lines = signed_app.driver_lines()
    assert lines[-2:] == [LINE + line, LINE + FREEZE + " 1000: RELEASES MAY BE WITHHELD"]


def test_a_fresh_answer_ends_the_freeze(signed_app, server, release_keys):  # noqa: F811
    plant_user_state(signed_app, STATE_HEAD + "home 1000 2000 1.0.0.0\n")
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    now = int(time.time())
    server.route("/update.php", body=release_manifest(server, first_key(release_keys), url,
                                                      ver=OLD, issued=now, expires=now + 60))
    assert run(signed_app) == 0
    assert not any(FREEZE in l for l in signed_app.driver_lines())
    assert user_state(signed_app) == STATE_HEAD + "home %d %d 1.0.0.0\n" % (
        now, now + 60)


def test_a_look_alike_colon_in_the_url_is_refused(signed_app, server, release_keys):  # noqa: F811
    """The URL signed has ':'; the one served has U+FF1A, which a best-fit
    conversion to the ANSI code page turns into ':'."""
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    text = release_manifest(server, first_key(release_keys), url).decode()
    served = text.replace("url=http://127.0.0.1:", "url=http://127.0.0.1\uff1a")
    assert served != text
    server.route("/update.php", body=b"\xef\xbb\xbf" + served.encode("utf-8"))
    assert run(signed_app) == 0
    assert_refused(signed_app, server, "MANIFEST VALUE NOT ASCII", package_fetched=False)


# Three releases of a signed store, each with its main executable as a plain
# quorbin.exe entry, and deltas between them.
OLDER, MIDDLE, NEWEST, REVERTED = "1.0.0.0", "1.1.0.0", "1.2.0.0", "1.3.0.0"
# bin/tool.dll changes by a small edit each time, so the deltas carry it as
# a patch (tools/file_patch.py).
TOOL = random.Random(5).randbytes(64 << 10)
CONTENT = {
    OLDER: {"readme.txt": b"first\r\n", "bin/tool.dll": TOOL, "data/b.dat": b"b" * 70000},
    MIDDLE: {"readme.txt": b"second\r\n", "bin/tool.dll": b"two" + TOOL[3:],
             "data/b.dat": b"b" * 70000},
    NEWEST: {"readme.txt": b"third\r\n", "bin/tool.dll": b"three" + TOOL[5:],
             "data/b.dat": b"b" * 70000},
}


def release_files(win32_dir, tmp, version):
    files = dict(CONTENT[version])
    with open(main_exe(win32_dir, version, tmp / ("exe-" + version)), "rb") as f:
        files["quorbin.exe"] = f.read()
    return files


@pytest.fixture(scope="module")
def chain_store(tmp_path_factory, win32_dir, release_keys):  # noqa: F811
    tmp = tmp_path_factory.mktemp("chain-store")
    store = tmp / "store"
    for version in (OLDER, MIDDLE, NEWEST):
        src = make_tree(tmp / ("src-" + version), release_files(win32_dir, tmp, version))
        r = publish(src, store, version, "home", BASE_URL, "--delta",
                    "--sign-key", first_key(release_keys))
        assert r.returncode == 0, r.stderr
    return tmp, store


@pytest.fixture
def chain_app(make_app, win32_dir, build_dir, chain_store):
    def make(version, name="Quorbin"):
        app = make_app(version=version, name=name,
                       updater_dir=os.path.join(build_dir, "win32-release-keys"))
        fresh_install(app, release_files(win32_dir, chain_store[0], version))
        return app

    return make


def serve_store(store, tmp_path):
    return Server(store, tmp_path, "--port", str(UPDATE_PORT))


def package_paths(served):
    """The packages fetched, in order, each once (a package download asks
    for its first 256 KiB apart from the rest)."""
    return list(dict.fromkeys(e["path"] for e in served.log_entries("file") if e["package"] is not None))


def test_a_delta_from_another_base_is_refused(chain_store, chain_app, tmp_path,
                                              update_host):  # noqa: F811
    """A client at 1.0 served the signed delta made from 1.1."""
    store = tmp_path / "store"
    shutil.copytree(chain_store[1], store)
    deltas = store / "home" / NEWEST / "delta"
    shutil.copyfile(deltas / MIDDLE / "manifest.ini", deltas / OLDER / "manifest.ini")
    app = chain_app(OLDER)
    before = tree(app.path)
    served = serve_store(store, tmp_path)
    try:
        assert run(app) == 0
        assert app.driver_lines()[-1] == LINE + "DELTA BASE IS NOT THE INSTALLED VERSION"
        assert package_paths(served) == []
    finally:
        served.stop()
    assert tree(app.path) == before


@pytest.mark.parametrize("change", ["changed", "removed", "patched"])
def test_a_delta_over_a_locally_changed_base_ends_on_the_full_package(
        chain_store, chain_app, tmp_path, update_host, change):  # noqa: F811
    app = chain_app(MIDDLE)
    fresh = chain_app(NEWEST, name="Fresh")
    # data/b.dat is the same in both releases, so the delta leaves it alone;
    # bin/tool.dll is patched, so the patch finds its base changed.
    target = os.path.join(app.path, "bin" if change == "patched" else "data",
                          "tool.dll" if change == "patched" else "b.dat")
    if change in ("changed", "patched"):
        with open(target, "r+b") as f:
            f.write(b"local edit")
    else:
        os.remove(target)
    served = serve_store(chain_store[1], tmp_path)
    try:
        assert run(app) == 1
        assert package_paths(served) == [
            "/home/%s/delta/%s/quorbin-%s-from-%s.zip" % (NEWEST, MIDDLE, NEWEST, MIDDLE),
            "/home/%s/quorbin-%s.zip" % (NEWEST, NEWEST)]
    finally:
        served.stop()
    lines = app.driver_lines()
    if change == "patched":
        assert LINE + ("UNZIP PACKAGE FAILED: bin\\tool.dll: the installed file is not the "
                       "patch's base") in lines
    else:
        assert LINE + "INSTALLED FILE DIFFERS FROM THE RELEASE: data/b.dat: " + (
            "SHA-256 differs from the signed list" if change == "changed"
            else "missing or unreadable") in lines
    assert LINE + "FETCHING THE FULL PACKAGE" in lines
    assert lines[-1] == LINE + "UNZIP PACKAGE OK AND POST A MESSAGE"
    assert tree(app.path) == tree(fresh.path)


def test_an_unchanged_base_takes_the_delta_alone(chain_store, chain_app, tmp_path,
                                                 update_host):  # noqa: F811
    app = chain_app(MIDDLE)
    fresh = chain_app(NEWEST, name="Fresh")
    served = serve_store(chain_store[1], tmp_path)
    try:
        assert run(app) == 1
        assert package_paths(served) == [
            "/home/%s/delta/%s/quorbin-%s-from-%s.zip" % (NEWEST, MIDDLE, NEWEST, MIDDLE)]
    finally:
        served.stop()
    assert LINE + "Check Staged Tree OK" in app.driver_lines()
    assert tree(app.path) == tree(fresh.path)


def test_the_keys_rotate_through_a_shipped_updater(make_app, tmp_path, win32_dir, build_dir,
                                                   release_keys, update_host):  # noqa: F811
    """The machine's updater trusts the old key only. Release 1.1, signed
    with the old key, carries an updater that trusts old and new; release
    1.2 is signed with the new key alone and installs."""
    old_key, new_key = first_key(release_keys), os.path.join(release_keys, "second.pem")
    old_only = os.path.join(build_dir, "win32-release-key-first", "qbupdate.exe")
    both = os.path.join(build_dir, "win32-release-keys", "qbupdate.exe")
    store = tmp_path / "store"

    def release(version, updater, key, *extra):
        files = {"a.txt": ("content of %s\n" % version).encode()}
        with open(main_exe(win32_dir, version, tmp_path / ("exe-" + version)), "rb") as f:
            files["quorbin.exe"] = f.read()
        with open(updater, "rb") as f:
            files["qbupdate.exe"] = f.read()
        src = make_tree(tmp_path / ("src-" + version), files)
        return publish(src, store, version, "home", BASE_URL, "--sign-key", key, *extra)

    # An updater that would not trust the key its release is signed with is
    # refused at publishing: it would cut every machine off.
    r = release(MIDDLE, old_only, new_key)
    assert r.returncode == 1 and "does not trust the key this release is signed with" in r.stderr
    assert not (store / "home" / MIDDLE / "manifest.ini").exists()

    r = release(MIDDLE, both, old_key)
    assert r.returncode == 0, r.stderr
    app = make_app(version=OLDER)
    shutil.copyfile(old_only, os.path.join(app.path, "qbupdate.exe"))
    app.updater_dir = app.path
    served = serve_store(store, tmp_path)
    try:
        assert run(app) == 1, app.driver_lines()
        with open(os.path.join(app.path, "qbupdate.exe"), "rb") as f, open(both, "rb") as g:
            assert f.read() == g.read()
        assert release(NEWEST, both, new_key).returncode == 0
        os.remove(app.config_path)  # the next day
        assert run(app) == 1, app.driver_lines()
        assert LINE + "Check Manifest Signature OK" in app.driver_lines()
    finally:
        served.stop()
    assert open(os.path.join(app.path, "a.txt"), "rb").read() == b"content of 1.2.0.0\n"


def test_a_revert_undoes_a_bad_release_for_the_machines_on_it(chain_store, chain_app, tmp_path,
                                                              win32_dir, release_keys,
                                                              update_host):  # noqa: F811
    """1.2 is bad: the content of 1.1 goes out again as 1.3, with a delta from
    1.2 and the main executable rebuilt with the version 1.3."""
    store = tmp_path / "store"
    shutil.copytree(chain_store[1], store)
    revert = [PYTHON, PUBLISH, "--revert-to", MIDDLE, "--store", str(store), "--channel", "home",
              "--version", REVERTED, "--base-url", BASE_URL, "--delta",
              "--sign-key", first_key(release_keys)]
    r = subprocess.run(revert, capture_output=True, text=True)
    assert r.returncode == 1 and "give --main-exe FILE" in r.stderr
    exe = main_exe(win32_dir, REVERTED, tmp_path / "rebuilt.exe")
    r = subprocess.run(revert + ["--main-exe", exe], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "1.3.0.0 of channel home holds the content of 1.1.0.0" in r.stderr
    app = chain_app(NEWEST)
    good = chain_app(MIDDLE, name="Good")
    served = serve_store(store, tmp_path)
    try:
        assert run(app) == 1, app.driver_lines()
        assert package_paths(served) == [
            "/home/1.3.0.0/delta/1.2.0.0/quorbin-1.3.0.0-from-1.2.0.0.zip"]
        os.remove(app.config_path)  # the next day: nothing more to take
        assert run(app) == 0
        assert app.driver_lines()[-1] == LINE + "NO NEWER RELEASE"
    finally:
        served.stop()
    # The content of 1.1 again, with the rebuilt quorbin.exe.
    expected = tree(good.path)
    with open(exe, "rb") as f:
        expected["quorbin.exe"] = f.read()
    assert tree(app.path) == expected


def raw_answer(body, date):
    """The whole HTTP answer, with the server's Date at Unix seconds `date`."""
    return (b"HTTP/1.1 200 OK\r\nDate: " + email.utils.formatdate(date, usegmt=True).encode() +
            b"\r\nContent-Type: text/plain\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % len(body) + body)


DAY = 86400
# (name, the server's Date against the machine's clock, the manifest's
# expiry against the clock, the run's end)
CLOCK_ROWS = [
    ("the same clocks", 0, 20 * DAY, "UNZIP PACKAGE OK AND POST A MESSAGE"),
    ("the server 40 days ahead", 40 * DAY, 20 * DAY, "MANIFEST EXPIRED"),
    ("the server 40 days behind", -40 * DAY, 20 * DAY, "UNZIP PACKAGE OK AND POST A MESSAGE"),
    ("the server behind, the manifest expired", -40 * DAY, -60, "MANIFEST EXPIRED"),
]


@pytest.mark.parametrize("name, skew, expiry, end", CLOCK_ROWS, ids=[r[0] for r in CLOCK_ROWS])
def test_expiry_is_judged_by_the_later_clock(signed_app, server, release_keys, name, skew,
                                             expiry, end):  # noqa: F811
    now = int(time.time())
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    body = release_manifest(server, first_key(release_keys), url, issued=now - 100,
                            expires=now + expiry)
    server.route("/update.php", raw=raw_answer(body, now + skew))
    assert run(signed_app) == (1 if end.startswith("UNZIP") else 0)
    lines = signed_app.driver_lines()
    assert lines[-1] == LINE + end
    told = [l for l in lines if "CLOCK DIFFERS FROM THE SERVER'S DATE" in l]
    assert len(told) == (1 if skew else 0)


def replayed_after_an_honest_answer(app, server, release_keys, switches):
    """Takes today's honest answer, then is served one issued an hour
    before: the second run must refuse it from the state the first kept."""
    now = int(time.time())
    url = server.route(PACKAGE_PATH, body=PACKAGE, ranges=True)
    key = first_key(release_keys)
    server.route("/update.php", body=release_manifest(server, key, url, ver=OLD, issued=now))
    _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    assert app.run_updater(*app.updater_switches(0, hwnd)) == 0
    assert app.driver_lines()[-1] == LINE + "NO NEWER RELEASE"
    server.route("/update.php", body=release_manifest(server, key, url, issued=now - 3600,
                                                      expires=now + 86400))
    assert app.run_updater(*switches(0, hwnd)) == 0
    assert app.driver_lines()[-1] == LINE + REPLAY
    return now


def test_a_per_user_install_keeps_its_state_as_the_users_own_for_every_spelling(
        signed_app, server, release_keys):  # noqa: F811
    def other_spelling(pid, hwnd):
        switches = signed_app.updater_switches(pid, hwnd)
        spelled = signed_app.win(signed_app.path) + "\\..\\" + os.path.basename(signed_app.path)
        switches[0] = contract.switch("kSwitchAppDir", spelled)
        return switches
    now = replayed_after_an_honest_answer(signed_app, server, release_keys, other_spelling)
    where, text = release_state(signed_app)["user"]
    assert where.startswith(r"HKEY_CURRENT_USER\Software\qbupdate\ReleaseState, value ")
    assert text == STATE_HEAD + "home %d 0 %s\n" % (now, OLD)
    assert not os.path.exists(os.path.join(signed_app.path, ".update", "release-state"))

