"""scripts/install-deps.sh as each kind of user meets it: the system's
commands it calls (dpkg-query, id, sudo, apt-get, npm) are stand-ins on a
PATH of their own that note how they were called."""

import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "install-deps.sh"

FAKES = {
    # Every package is installed but those named in FAKE_MISSING.
    "dpkg-query": 'for p in $FAKE_MISSING; do [ "$p" = "$3" ] && exit 1; done; echo "install ok installed"',
    "id": 'echo "$FAKE_UID"',
    "sudo": 'echo "sudo $*" >> "$FAKE_CALLS"; exec "$@"',
    "apt-get": 'echo "apt-get $*" >> "$FAKE_CALLS"',
    "npm": "exit 0",
}


def run(tmp_path, uid, missing=(), without=()):
    """The script's status, its error text and the commands it ran, on a
    machine where `missing` packages are not installed and the commands in
    `without` do not exist."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, body in FAKES.items():
        if name not in without:
            (bin_dir / name).write_text(f"#!/bin/sh\n{body}\n")
            (bin_dir / name).chmod(0o755)
    (bin_dir / "grep").symlink_to("/bin/grep")
    calls = tmp_path / "calls"
    calls.touch()
    env = {"PATH": str(bin_dir), "FAKE_UID": str(uid), "FAKE_MISSING": " ".join(missing),
           "FAKE_CALLS": str(calls)}
    done = subprocess.run(["/bin/bash", str(SCRIPT), "test"], env=env, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stderr, calls.read_text().splitlines()


INSTALL = "install -y -qq --no-install-recommends xdotool wine64"


@pytest.mark.parametrize("uid, without, calls", [
    (0, ("sudo",), ["apt-get update -qq", f"apt-get {INSTALL}"]),
    (1000, (), ["sudo apt-get update -qq", "apt-get update -qq", f"sudo apt-get {INSTALL}", f"apt-get {INSTALL}"]),
])
def test_missing_packages_are_installed_as_root_or_through_sudo(tmp_path, uid, without, calls):
    status, errors, ran = run(tmp_path, uid, missing=("xdotool", "wine64"), without=without)
    assert (status, ran) == (0, calls), errors


def test_without_root_or_sudo_one_line_names_the_packages_and_the_command(tmp_path):
    status, errors, ran = run(tmp_path, 1000, missing=("xdotool", "wine64"), without=("sudo", "npm"))
    assert status != 0
    assert ran == []
    assert errors.splitlines() == [
        "install-deps: missing Debian packages: xdotool wine64 nodejs npm. Installing them needs root, and "
        "there is no sudo: run su -c 'apt-get update && apt-get install --no-install-recommends xdotool wine64 "
        "nodejs npm', then this again."]


def test_nothing_missing_needs_neither_root_nor_sudo(tmp_path):
    assert run(tmp_path, 1000, without=("sudo", "apt-get")) == (0, "", [])
