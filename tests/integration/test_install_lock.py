"""One updater per application folder, however the folder is named: a second
updater given the same folder through "..", a second drive letter or other
letter case must stop before it touches anything while the first one runs.
qbupdate.exe under Wine against the update server on the build's update
host; the first run is held in its package download (the lock taken, the
install to come) until every second one has ended, so the runs overlap for
certain."""
import hashlib
import os
import random
import threading

import pytest

from test_update_run import OLD, make_zip, manifest, server, update_host  # noqa: F401
from update_rig import contract

ANOTHER = "[update] Run Update...ANOTHER UPDATER RUNS FOR THIS APPLICATION"
OK_LINE = "[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE"
SECOND_DRIVE = "q:"


@pytest.fixture
def app(wine_prefix, make_app, tmp_path):
    # A drive letter of its own for the folder that holds the application:
    # a private prefix, so no other test sees it.
    os.symlink(str(tmp_path), os.path.join(wine_prefix.path, "dosdevices", SECOND_DRIVE))
    return make_app(prefix=wine_prefix, version=OLD)


def spellings(app):
    """Other names of the application folder than the first run's."""
    plain = app.win(app.path)
    name = os.path.basename(app.path)
    return {
        "dot-dot": plain + "\\User Data\\..",
        "second drive letter": SECOND_DRIVE.upper() + "\\" + name,
        "capitals": plain.upper(),
        "dot-dot and second drive letter": SECOND_DRIVE + "\\" + name + "\\..\\" + name,
    }


def test_a_second_updater_on_another_name_of_the_folder_stops(app, server):
    rng = random.Random(29)
    entries = {"data/f%03d.bin" % i: rng.randbytes(20000) for i in range(300)}
    package = make_zip(entries)
    release_first = threading.Event()

    def held_package(request):
        release_first.wait(300)
        return dict(body=package, ranges=True)

    url = server.route("/pkg/update.zip", handler=held_package)
    server.route("/update.php", body=manifest(md5=hashlib.md5(package).hexdigest(), url=url))
    _, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=300000")
    first = app.popen(app.qbupdate, *app.updater_switches(0, hwnd), env=app.record_env())
    try:
        # The first run holds the lock and waits for its package.
        server.wait_for_requests(1, timeout=120, path="/pkg/update.zip")
        for how, folder in spellings(app).items():
            switches = app.updater_switches(0, hwnd)
            switches[0] = contract.switch("kSwitchAppDir", folder)
            assert app.run_updater(*switches, timeout=60) == 0, how
            assert app.driver_lines()[-1] == ANOTHER, how
        # None of them got as far as asking the server.
        assert len(server.requests_for("/update.php")) == 1
    finally:
        release_first.set()
    assert first.wait(timeout=300) == 1
    lines = app.driver_lines()
    assert lines.count(ANOTHER) == len(spellings(app))
    assert lines[-1] == OK_LINE
    mixed = [n for n, data in entries.items()
             if open(os.path.join(app.path, n), "rb").read() != data]
    assert mixed == []
    # Free again once the first has ended: a later run under any name goes on.
    switches = app.updater_switches(0, hwnd)
    switches[0] = contract.switch("kSwitchAppDir", spellings(app)["second drive letter"])
    assert app.run_updater(*switches) == 0
    assert app.driver_lines()[-1] != ANOTHER
