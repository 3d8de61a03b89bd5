"""The package download's progress under Wine: the test application records
each progress message the updater posts to its window while a slow server
sends the package; they come in order and within the bound of one per
percent gained, ending at 100 with the package's size."""
import os

from test_update_run import make_zip, app, release, server, update_host  # noqa: F401
from update_rig import field, read_record


def test_progress_messages_come_in_order_and_bounded(app, release):  # noqa: F811
    package = make_zip({"big.bin": os.urandom(300000)})
    url = release.server.route("/pkg/slow.zip", body=package, rate=60000, chunk_size=16384)
    release.publish(package, url=url)
    proc, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=100000")
    assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
    proc.wait(timeout=30)
    progress = [(int(field(l, "percent")), int(field(l, "bytes")))
                for l in read_record(app.record) if l.startswith("progress ")]
    # At least one while the bytes came in (the first piece is told at
    # once) and the last at the end.
    assert len(progress) >= 2, progress
    assert len(progress) <= 101
    assert progress[-1] == (100, len(package))
    percents, sizes = [p for p, _ in progress], [b for _, b in progress]
    assert percents == sorted(set(percents)) and sizes == sorted(set(sizes)), progress
    # All before the update-ready message.
    lines = read_record(app.record)
    last_progress = max(i for i, l in enumerate(lines) if l.startswith("progress "))
    assert last_progress < next(i for i, l in enumerate(lines) if l.startswith("message "))


def test_no_progress_without_a_process_to_tell(app, release):  # noqa: F811
    package = make_zip({"a.txt": b"a"})
    release.publish(package)
    proc, _, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=60000")
    assert app.run_updater(*app.updater_switches(None, hwnd)) == 1
    assert not any(l.startswith("progress ") for l in read_record(app.record))
