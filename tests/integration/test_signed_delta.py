"""Signed delta packages: the build with release keys under Wine takes a
delta whose manifest tools/publish signed, from tools/update_server and
from nginx with the generated configuration, and refuses a delta manifest
that carries the full package's signature."""
import os
import shutil

import pytest

from store_rig import make_tree, manifest_values, nginx_arguments, publish, served_folder
from test_delta_update import (BASE_URL, NEW, OLD, RELEASES, SERVERS, fresh_install, main_exe,
                               tree, update)
from test_delta_update import serve  # noqa: F401 (fixture)
from test_signed_release import release_keys  # noqa: F401
from test_update_run import update_host  # noqa: F401 (fixture of serve)
from update_rig import UPDATE_PORT

SIGNED_KEYS = ("size", "sha256", "sig")


@pytest.fixture(scope="module")
def signed_store(tmp_path_factory, win32_dir, release_keys):  # noqa: F811
    tmp = tmp_path_factory.mktemp("signed-delta-store")
    store, conf = served_folder(), tmp / "store.conf"
    for version in (OLD, NEW):
        src = make_tree(tmp / ("src-" + version), RELEASES[version])
        exe = main_exe(win32_dir, version, tmp / ("quorbin-%s.exe" % version))
        r = publish(src, store, version, "home", BASE_URL, "--new-exe", exe, "--delta",
                    "--sign-key", os.path.join(release_keys, "first.pem"),
                    *nginx_arguments(conf, UPDATE_PORT))
        assert r.returncode == 0, r.stderr
    yield store, conf
    shutil.rmtree(store, ignore_errors=True)


@pytest.fixture
def signed_install(make_app, build_dir, release_keys):  # noqa: F811
    updater_dir = os.path.join(build_dir, "win32-release-keys")
    assert os.path.exists(os.path.join(updater_dir, "qbupdate.exe")), \
        "the signed build is missing: run scripts/build --release-keys"

    def make(version, name="Quorbin", files=None):
        app = make_app(version=version, name=name, updater_dir=updater_dir)
        fresh_install(app, RELEASES[version] if files is None else files)
        return app

    return make


def delta_manifest(store):
    return store / "home" / NEW / "delta" / OLD / "manifest.ini"


def test_delta_manifests_are_signed_on_their_own(signed_store):
    store, _ = signed_store
    full = manifest_values((store / "home" / NEW / "manifest.ini").read_bytes())
    delta = manifest_values(delta_manifest(store).read_bytes())
    package = store / "home" / NEW / "delta" / OLD / ("quorbin-%s-from-%s.zip" % (NEW, OLD))
    assert all(delta[k] for k in SIGNED_KEYS) and all(full[k] for k in SIGNED_KEYS)
    assert int(delta["size"]) == os.path.getsize(package)
    assert delta["sig"] != full["sig"] and delta["sha256"] != full["sha256"]


@pytest.mark.parametrize("kind", SERVERS)
def test_signed_delta_update(signed_store, serve, signed_install, kind):
    store, conf = signed_store
    fresh = signed_install(NEW, name="Fresh")
    app = signed_install(OLD)
    with serve(kind, store, conf) as served:
        assert update(app) == 1, app.driver_lines()
        assert {p for p, _ in served.package_requests()} == {
            "/home/%s/delta/%s/quorbin-%s-from-%s.zip" % (NEW, OLD, NEW, OLD)}
    os.replace(os.path.join(app.path, "quorbin_new.exe"), os.path.join(app.path, "quorbin.exe"))
    assert tree(app.path) == tree(fresh.path)


def test_delta_with_the_full_packages_signature_is_refused(signed_store, serve, signed_install,
                                                           tmp_path):
    store, conf = signed_store
    copy = tmp_path / "store"
    shutil.copytree(store, copy)
    full = manifest_values((copy / "home" / NEW / "manifest.ini").read_bytes())
    text = delta_manifest(copy).read_bytes().decode("ascii")
    for key in SIGNED_KEYS:
        delta_value = manifest_values(text.encode("ascii"))[key]
        text = text.replace("%s=%s" % (key, delta_value), "%s=%s" % (key, full[key]))
    delta_manifest(copy).write_bytes(text.encode("ascii"))
    app = signed_install(OLD)
    before = tree(app.path)
    with serve("update_server", copy, conf) as served:
        assert update(app) == 0
        assert served.package_requests() == []
    assert tree(app.path) == before
