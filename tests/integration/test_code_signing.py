"""Authenticode signing of the Windows programs by scripts/sign (which
scripts/build runs on qbupdate.exe and qbtool.exe): a throw-away code-signing
CA made by openssl, `osslsigncode verify` against it, bytes changed after
signing, the password kept off every command line and out of the output,
time stamps from a real RFC 3161 server on 127.0.0.1 and from none, and a
signed updater doing a real update under Wine."""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys

import pytest

from tests.servers.code_signing import CodeSigningPKI, TimestampServer
from test_update_run import update_host  # noqa: F401 (fixture)
from update_rig import UPDATE_PORT, AppDir, wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIGN = os.path.join(ROOT, "scripts", "sign")
OSSLSIGNCODE = shutil.which("osslsigncode") or "/usr/bin/osslsigncode"
# A space and shell characters: the password must reach osslsigncode intact.
PASSWORD = "horse $staple 'battery' 7"
PROGRAMS = ("qbupdate.exe", "qbtool.exe")


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return CodeSigningPKI.create(str(tmp_path_factory.mktemp("pki")), PASSWORD)


@pytest.fixture
def programs(tmp_path, win32_dir):
    """Copies of the built programs, so the build itself stays as it is."""
    out = tmp_path / "programs"
    out.mkdir()
    paths = []
    for name in PROGRAMS:
        shutil.copyfile(os.path.join(win32_dir, name), out / name)
        paths.append(str(out / name))
    return paths


def sign(files, pfx=None, password_file=None, timestamp_url=None, env=None, timeout=120):
    clean = {k: v for k, v in os.environ.items() if not k.startswith("QB_SIGN_")}
    for name, value in (("QB_SIGN_PFX", pfx), ("QB_SIGN_PASSWORD_FILE", password_file),
                        ("QB_SIGN_TIMESTAMP_URL", timestamp_url)):
        if value is not None:
            clean[name] = value
    clean.update(env or {})
    return subprocess.run([SIGN, *files], env=clean, capture_output=True, text=True,
                          timeout=timeout)


def sign_with(pki, files, **kw):
    return sign(files, pfx=pki.pfx, password_file=pki.password_file, **kw)


def verify(path, ca):
    r = subprocess.run([OSSLSIGNCODE, "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", path],
                       capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def security_directory(path):
    """(file offset, size) of the certificate table of a PE32 file."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    optional = pe + 24
    assert struct.unpack_from("<H", data, optional)[0] == 0x10B  # PE32
    return struct.unpack_from("<II", data, optional + 96 + 4 * 8)


def signature_value_offset(path):
    """An offset inside the signer's RSA signature: without a time stamp it
    is the last field of the PKCS#7 blob, which follows the 8-byte header of
    the certificate table entry."""
    data = open(path, "rb").read()
    offset, _ = security_directory(path)
    der = offset + 8
    assert data[der:der + 2] == b"\x30\x82"  # SEQUENCE, two length bytes
    end = der + 4 + struct.unpack_from(">H", data, der + 2)[0]
    return end - 20


def test_signed_programs_verify_against_the_test_ca_only(pki, programs):
    r = sign_with(pki, programs)
    assert r.returncode == 0, r.stderr
    for path in programs:
        assert "sign: signed %s without a time stamp" % path in r.stdout
        rc, text = verify(path, pki.ca_pem)
        assert rc == 0, text
        assert "Signature verification: ok" in text
        assert "Message digest algorithm  : SHA256" in text
        assert "Subject: /CN=Quorbin Test Publisher" in text
        assert "Text description: Quorbin updater" in text
        # The system's roots do not know the test CA: trust comes from it alone.
        rc, text = verify(path, "/etc/ssl/certs/ca-certificates.crt")
        assert rc != 0, text


@pytest.mark.parametrize("where", ["code", "last byte before the signature",
                                   "signature value"])
def test_a_byte_changed_after_signing_fails_verification(pki, programs, where):
    path = programs[0]
    assert sign_with(pki, [path]).returncode == 0
    offset, size = security_directory(path)
    assert offset > 0 and size > 0
    at = {"code": offset // 2, "last byte before the signature": offset - 1,
          "signature value": signature_value_offset(path)}[where]
    data = bytearray(open(path, "rb").read())
    data[at] ^= 0x01
    open(path, "wb").write(bytes(data))
    rc, text = verify(path, pki.ca_pem)
    assert rc != 0, text


def test_the_password_stays_off_command_lines_and_out_of_the_output(pki, programs, tmp_path):
    # A stand-in first on PATH records how osslsigncode is called, then runs it.
    shim_dir, calls = tmp_path / "shim", tmp_path / "calls"
    shim_dir.mkdir()
    shim = shim_dir / "osslsigncode"
    shim.write_text("#!/usr/bin/python3\nimport json, os, sys\n"
                    "with open(%r, 'a') as f:\n"
                    "    f.write(json.dumps({'argv': sys.argv, 'env': dict(os.environ)}) + '\\n')\n"
                    "os.execv(%r, [%r] + sys.argv[1:])\n" % (str(calls), OSSLSIGNCODE, OSSLSIGNCODE))
    shim.chmod(0o755)
    env = {"PATH": str(shim_dir) + os.pathsep + os.environ["PATH"]}
    # An unreachable time-stamp server adds the second, plain signing call.
    r = sign_with(pki, programs, timestamp_url="http://127.0.0.1:%d/" % unused_port(), env=env)
    assert r.returncode == 0, r.stderr
    recorded = [json.loads(l) for l in calls.read_text().splitlines()]
    signing = [c for c in recorded if c["argv"][1] == "sign"]
    assert len(signing) == 2 * len(programs)
    for call in recorded:
        # Not whole, and not in pieces either.
        assert not any("horse" in a or "battery" in a for a in call["argv"]), call["argv"]
        assert not any(PASSWORD in v for v in call["env"].values())
    for call in signing:
        argv = call["argv"]
        assert argv[argv.index("-readpass") + 1] == pki.password_file
        assert "-pass" not in argv
    assert "horse" not in r.stdout + r.stderr
    for path in programs:
        assert verify(path, pki.ca_pem)[0] == 0


def test_a_wrong_password_fails_the_build_and_leaves_the_files_as_built(pki, programs, tmp_path):
    wrong = tmp_path / "wrong.password"
    wrong.write_text("not the password\n")
    before = [open(p, "rb").read() for p in programs]
    r = sign(programs, pfx=pki.pfx, password_file=str(wrong))
    assert r.returncode == 1
    assert "signing %s failed" % programs[0] in r.stderr
    assert [open(p, "rb").read() for p in programs] == before
    assert sorted(os.listdir(os.path.dirname(programs[0]))) == sorted(PROGRAMS)


@pytest.mark.parametrize("settings,code,says", [
    ({}, 0, "sign: not signing (set QB_SIGN_PFX and QB_SIGN_PASSWORD_FILE to sign)"),
    ({"pfx": True}, 1, "only one is set"),
    ({"password_file": True}, 1, "only one is set"),
    ({"pfx": "missing.pfx", "password_file": True}, 1, "cannot read"),
])
def test_incomplete_settings_sign_nothing(pki, programs, settings, code, says):
    before = [open(p, "rb").read() for p in programs]
    values = {name: (getattr(pki, name) if value is True else os.path.join(pki.dir, value))
              for name, value in settings.items()}
    r = sign(programs, **values)
    assert r.returncode == code, r.stdout + r.stderr
    assert says in r.stdout + r.stderr
    assert [open(p, "rb").read() for p in programs] == before
    for path in programs:
        assert verify(path, pki.ca_pem)[0] != 0  # not signed


def test_without_settings_the_signature_of_an_earlier_build_goes(pki, programs):
    assert sign_with(pki, programs).returncode == 0
    r = sign(programs)
    assert r.returncode == 0
    for path in programs:
        assert "removed the signature of an earlier signed build from " + path in r.stdout
        rc, text = verify(path, pki.ca_pem)
        assert rc != 0 and "No signature found" in text, text


def test_time_stamp_from_an_rfc3161_server(pki, programs):
    with TimestampServer(pki) as tsa:
        r = sign_with(pki, programs, timestamp_url=tsa.url)
    assert r.returncode == 0, r.stderr
    assert not tsa.errors
    assert tsa.requests == len(programs)
    for path in programs:
        assert "sign: signed %s, time-stamped by %s" % (path, tsa.url) in r.stdout
        rc, text = verify(path, pki.ca_pem)
        assert rc == 0, text
        assert "Timestamp Server Signature verification: ok" in text


@pytest.mark.parametrize("server", ["refuses", "never answers"])
def test_without_a_time_stamp_server_the_files_are_signed_without_and_it_says_so(pki, programs,
                                                                               server):
    with socket.socket() as silent:
        if server == "refuses":
            url = "http://127.0.0.1:%d/" % unused_port()
        else:
            silent.bind(("127.0.0.1", 0))
            silent.listen(4)
            url = "http://127.0.0.1:%d/" % silent.getsockname()[1]
        r = sign_with(pki, programs, timestamp_url=url, env={"QB_SIGN_TIMEOUT": "3"})
    assert r.returncode == 0, r.stderr
    for path in programs:
        assert ("sign: signed %s WITHOUT a time stamp: the time-stamp server %s did not answer"
                % (path, url)) in r.stdout
        rc, text = verify(path, pki.ca_pem)
        assert rc == 0, text
        assert "Timestamp is not available" in text


def test_signed_updater_runs_a_whole_update_under_wine(pki, programs, wine_session, tmp_path,
                                                       win32_dir, update_host):  # noqa: F811
    qbupdate = programs[0]
    assert sign_with(pki, [qbupdate]).returncode == 0
    assert verify(qbupdate, pki.ca_pem)[0] == 0

    content = tmp_path / "content"
    content.mkdir()
    (content / "notes.txt").write_bytes(b"signed updater was here\r\n")
    store, log = tmp_path / "store", tmp_path / "queries.jsonl"
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "publish"), str(content),
                    "--store", str(store), "--channel", "home", "--version", "1.1.0.0",
                    "--base-url", "http://127.0.0.1:%d" % UPDATE_PORT],
                   check=True, stdout=subprocess.DEVNULL)

    class SignedAppDir(AppDir):
        @property
        def qbupdate(self):
            return qbupdate

    app = SignedAppDir(wine_session, tmp_path, win32_dir, version="1.0.0.0")
    app.clear_temp()
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "update_server"),
                               "--store", str(store), "--port", str(UPDATE_PORT),
                               "--log", str(log)], stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().startswith("listening")
        _, pid, hwnd = app.start_app("--on-ready=exit", "--max-lifetime-ms=120000")
        assert app.run_updater(*app.updater_switches(pid, hwnd)) == 1
        assert wait_for(app.relaunch_lines, 60, "the relaunch")
    finally:
        app.close()
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
    assert (tmp_path / "Quorbin" / "notes.txt").read_bytes() == b"signed updater was here\r\n"
    answers = [json.loads(l).get("answer") for l in open(log)]
    assert answers.count("update") == 1
