"""DLL planting against the elevated updater: a version.dll or wininet.dll put
beside qbupdate.exe must never be loaded, under Wine with the override that
gives Windows' own search order (the program's folder first)."""
import os
import shutil
import subprocess

from test_update_run import app, make_zip, release, server, update_host  # noqa: F401
from update_rig import read_record

# What may load at process start, before the program can restrict the DLL
# search: known DLLs of the system whose own imports are known DLLs too, on
# Windows and under Wine. (Wine's user32 imports version.dll, so user32 and
# everything that imports it are delay-loaded as well.)
START_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll"}
PLANTED = ("version.dll", "wininet.dll")


def imported_dlls(exe):
    """The DLLs in the import table, which the loader resolves at start."""
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe], check=True,
                          capture_output=True, text=True).stdout
    return {line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
            if line.strip().startswith("DLL Name:")}


def test_start_imports_only_known_dlls(win32_dir):
    names = imported_dlls(os.path.join(win32_dir, "qbupdate.exe"))
    assert "kernel32.dll" in names  # the dump was read
    assert names <= START_DLLS, "imported at start, from the program's folder first: %s" % (
        sorted(names - START_DLLS))


def planted_folder(tmp_path, win32_dir):
    """qbupdate.exe in a folder of its own with planted DLLs beside it."""
    folder = tmp_path / "updater"
    folder.mkdir()
    shutil.copy(os.path.join(win32_dir, "qbupdate.exe"), folder)
    shutil.copy(os.path.join(win32_dir, "tests", "wintools", "loadlib.exe"), folder)
    for name in PLANTED:
        shutil.copy(os.path.join(win32_dir, "tests", "wintools", "planted_dll.dll"),
                    folder / name)
    return folder


def loads(folder):
    return {name: read_record(folder / (name + ".loaded")) for name in PLANTED}


def test_planted_dlls_beside_the_updater_are_never_loaded(app, release, tmp_path, win32_dir):
    release.publish(make_zip({"a.txt": b"a", "lib/b.dll": b"b" * 3000}))
    folder = planted_folder(tmp_path, win32_dir)
    env = dict(app.record_env(), WINEDLLOVERRIDES=app.prefix.env["WINEDLLOVERRIDES"] +
               ";version,wininet=n,b")

    # The plant works here: a program that takes no care loads both copies.
    control = app.prefix.run(str(folder / "loadlib.exe"), *PLANTED, env=env, text=True)
    assert control.returncode == 0, control.stdout
    assert all(len(lines) == 1 and "loadlib.exe" in lines[0] for lines in loads(folder).values())
    for name in PLANTED:
        os.remove(folder / (name + ".loaded"))

    # The updater, from the same folder, runs a whole update (version
    # resource read, manifest and package downloaded) without them.
    _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
    result = app.prefix.run(str(folder / "qbupdate.exe"), *app.updater_switches(0, hwnd), env=env)
    assert result.returncode == 1, app.driver_lines()
    assert open(os.path.join(app.path, "a.txt"), "rb").read() == b"a"
    assert app.driver_lines()[-1] == "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
    assert loads(folder) == {name: [] for name in PLANTED}
