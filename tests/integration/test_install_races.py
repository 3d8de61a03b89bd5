"""A user who can write the application folder races the updater for a
folder it works in: our own racing process watches for the point the
updater has reached (a new directory of the commit appearing, the first
deletion of the clean-up) and at once renames the folder aside and puts a
host symbolic link (standing in for a junction) to a "protected" victim
folder in its place. The updater holds every folder it works in without
delete sharing, from its plan to its end, so the rename is refused; nothing
of the victim may be written, moved or deleted either way."""
import os
import subprocess

from test_update_folder_attacks import victim_state
from test_update_run import app, make_zip, release, run, server, update_host  # noqa: F401
from test_install_atomic import install_tree, snapshot

OK_LINE = "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"


def start_racer(app, win32_dir, kind, watch, folder, victim):
    racer = app.popen(os.path.join(win32_dir, "tests", "wintools", "swaprace.exe"), kind,
                      app.win(watch), app.win(folder), app.win(str(victim)),
                      stdout=subprocess.PIPE, text=True)
    assert racer.stdout.readline().strip() == "ready"
    return racer


def racer_result(racer):
    out = racer.stdout.read().strip()
    assert racer.wait(timeout=150) == 0, out
    return out


def make_victim(tmp_path, names):
    victim = tmp_path / "system32"
    victim.mkdir()
    for name in names:
        (victim / name).write_bytes(b"system " + name.encode())
    return victim


def test_plugins_swapped_for_a_link_during_the_commit_reaches_nothing(app, release, win32_dir,
                                                                     tmp_path):
    plugins = ["p%03d.dll" % i for i in range(100)]
    victim = make_victim(tmp_path, plugins + ["kernel.dll"])
    before = victim_state(victim)
    install_tree(app, {"plugins/" + p: b"old " + p.encode() for p in plugins})
    # The new directories come first in the commit; the plugins' moves, after
    # 2,000 others, last.
    entries = {"d%03d/f%03d.txt" % (d, f): b"new" for d in range(20) for f in range(100)}
    entries.update({"plugins/" + p: b"new " + p.encode() for p in plugins})
    release.publish(make_zip(entries))
    folder = os.path.join(app.path, "plugins")
    racer = start_racer(app, win32_dir, "appears", os.path.join(app.path, "d000"), folder, victim)
    try:
        code = run(app)
    finally:
        result = racer_result(racer)
    assert victim_state(victim) == before
    assert result.startswith("denied"), result
    assert code == 1 and app.driver_lines()[-1] == OK_LINE
    assert not os.path.islink(folder)
    for p in plugins:
        with open(os.path.join(folder, p), "rb") as f:
            assert f.read() == b"new " + p.encode()


def test_a_leftover_swapped_for_a_link_during_the_clean_up_deletes_nothing_of_it(app, win32_dir,
                                                                                  tmp_path):
    names = ["f%04d.dat" % i for i in range(2000)]
    victim = make_victim(tmp_path, names)
    before = victim_state(victim)
    leftover = os.path.join(app.path, ".update", "qb-" + "ab" * 16)
    os.makedirs(leftover)
    for name in names:
        with open(os.path.join(leftover, name), "wb") as f:
            f.write(b"left over")
    tree = snapshot(app.path)
    # The entry listed first is the first to go.
    first = os.path.join(leftover, os.listdir(leftover)[0])
    racer = start_racer(app, win32_dir, "vanishes", first, leftover, victim)
    try:
        # No window: the run ends after its start-up clean-up.
        code = app.run_updater(*app.updater_switches(0, 0))
    finally:
        result = racer_result(racer)
    assert victim_state(victim) == before
    assert result.startswith("denied"), result
    assert code == 0
    assert os.listdir(os.path.join(app.path, ".update")) == []
    assert snapshot(app.path) == tree
