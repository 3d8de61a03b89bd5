"""Shared fixtures of the integration tests: the build, Wine prefixes."""
import os

import pytest

from tests.harness import netns, wine
from tests.harness.builds import build_dir as _build_dir
from update_rig import AppDir


@pytest.fixture(scope="session")
def build_dir():
    return _build_dir()


@pytest.fixture(scope="session")
def win32_dir(build_dir):
    return os.path.join(build_dir, "win32")


@pytest.fixture(scope="session")
def native_dir(build_dir):
    return os.path.join(build_dir, "native")


def pytest_configure(config):
    # A parallel worker serves on a loopback of its own where the system
    # allows it (netns.py), so its end-to-end tests need not take turns.
    if os.environ.get("PYTEST_XDIST_WORKER"):
        netns.enter_private()
    elif config.getoption("numprocesses", default=None):
        wine.share_template()  # one boot for all workers, before they start


def pytest_unconfigure(config):
    wine.drop_template()


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    """The tests that serve on the build's one update host port take turns on
    it (update_rig.update_host_lock) unless the worker has a loopback of its
    own. Then, in a parallel run (--dist loadgroup), they form one group that
    one worker runs from the start, so no other worker sits waiting for the
    lock."""
    if netns.is_private():
        return
    on_host = [item for item in items if "update_host" in item.fixturenames]
    for item in on_host:
        item.add_marker(pytest.mark.xdist_group("update_host"))
    items[:] = on_host + [item for item in items if "update_host" not in item.fixturenames]


@pytest.fixture(scope="session")
def wine_session():
    """One prefix shared by the tests that need no private Windows state."""
    prefix = wine.WinePrefix()
    yield prefix
    prefix.close()


@pytest.fixture
def wine_prefix():
    """A private prefix for a test that changes the registry or trusted CAs."""
    prefix = wine.WinePrefix()
    yield prefix
    prefix.close()


@pytest.fixture
def make_app(request, tmp_path, win32_dir):
    """Application folders (update_rig.AppDir) made on demand, each with the
    updater's temporary files of its prefix cleared first and each closed
    after the test: make_app(version=..., name=..., updater_dir=...), in
    tmp_path and the shared prefix unless root= or prefix= say otherwise."""
    made = []

    def make(root=None, prefix=None, **options):
        app = AppDir(prefix or request.getfixturevalue("wine_session"), root or tmp_path,
                     win32_dir, **options)
        app.clear_temp()
        made.append(app)
        return app

    yield make
    for app in made:
        app.close()


# Server fixtures (HTTP, nginx, TLS, proxy, FTP) live in their own module.
if os.path.exists(os.path.join(os.path.dirname(__file__), "fixtures_servers.py")):
    from fixtures_servers import *  # noqa: E402,F401,F403
