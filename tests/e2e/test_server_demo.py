"""The stand-in analysis server that a build ships for people to try the
shell: its start checks, its endpoints, and pages that answer every call the
menu makes into them."""

import re
import socket
import subprocess
import urllib.error
import urllib.request

import pytest

from support import (ROOT, TRIPLE_BACKENDS, clean_environment, port_in_use, server_names, until,
                     wait_port_free)
GOOD_TOKEN = "Ab-_" * 10 + "xyz"


def demo_binary():
    return TRIPLE_BACKENDS / server_names()[0]


def fetch(path, method="GET"):
    request = urllib.request.Request(f"http://localhost:8001{path}", method=method,
                                     data=b"" if method == "POST" else None)
    try:
        with urllib.request.urlopen(request, timeout=5) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


@pytest.fixture
def demo():
    """Starts the demo server with a token; ends it if a test did not."""
    wait_port_free()
    started = []

    def start(**env):
        proc = subprocess.Popen([str(demo_binary())], env=clean_environment(**env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        started.append(proc)
        return proc

    yield start
    for proc in started:
        if proc.poll() is None:
            proc.kill()
        proc.communicate(timeout=5)


def wait_listening(proc, timeout=10):
    def listening():
        if port_in_use():
            return True
        assert proc.poll() is None, proc.communicate()
        return False
    until(listening, timeout, interval=0.02, message="the demo server did not listen")


@pytest.mark.parametrize("token", [None, "", "short", GOOD_TOKEN + "A", GOOD_TOKEN[:-1] + "="])
def test_refuses_to_start_without_a_proper_token(demo, token):
    env = {} if token is None else {"QUARVEL_SECURITY_TOKEN": token}
    proc = demo(**env)
    out, err = proc.communicate(timeout=10)
    assert proc.returncode != 0
    assert "QUARVEL_SECURITY_TOKEN" in err and "refusing to start" in err
    if token:
        assert token not in out + err
    assert not port_in_use()


@pytest.mark.parametrize("address", ["127.0.0.1", "::1"])
def test_refuses_to_start_when_another_program_holds_an_address_it_serves(private_network, demo, address):
    """Bound there without listening yet: left to that program, the address
    would serve our origin from it as soon as it listens."""
    with socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET) as other:
        other.bind((address, 8001))
        proc = demo(QUARVEL_SECURITY_TOKEN=GOOD_TOKEN)
        out, err = proc.communicate(timeout=10)
    assert proc.returncode == 1
    shown = f"[{address}]" if ":" in address else address
    assert f"[demo-backend] cannot listen on {shown}:8001 (is another program holding it?); refusing to start" in err
    assert not port_in_use()


def test_serves_health_pages_and_stops_on_request(demo):
    proc = demo(QUARVEL_SECURITY_TOKEN=GOOD_TOKEN, QUARVEL_DEMO_HEALTH_DELAY_MS="400")
    wait_listening(proc)
    # Not ready at first, then ready: the splash window's progress shows meanwhile.
    assert fetch("/health")[0] == 503
    until(lambda: fetch("/health")[0] == 200, 10)

    for path in ("/", "/advanced_analysis"):
        status, page = fetch(path)
        assert status == 200
        assert '<script src="/demo.js"' in page and 'id="calls"' in page
    assert fetch("/nothing-here")[0] == 404

    status, _ = fetch("/api/shutdown", method="POST")
    assert status == 200
    out, err = proc.communicate(timeout=10)
    assert proc.returncode == 0
    assert GOOD_TOKEN not in out + err
    assert not port_in_use()


def test_pages_define_everything_the_menu_calls(demo):
    """Every member that a menu script calls on a page object, and every page
    function it calls, is defined by the demo page's script."""
    proc = demo(QUARVEL_SECURITY_TOKEN=GOOD_TOKEN)
    wait_listening(proc)
    status, script = fetch("/demo.js")
    assert status == 200
    fetch("/api/shutdown", method="POST")

    table = (ROOT / "src" / "menu" / "dispatch.cc").read_text()
    objects = {"handler": "menuHandlers", "user_handler": "userMenuHandlers",
               "standards_handler": "standardsMenuHandlers"}
    called = set()
    for kind, name in re.findall(r'\b(handler|user_handler|standards_handler)\("\w+",\s*"[^"]*",\s*"(\w+)"\)', table):
        called.add((objects[kind], name))
    for obj, member in re.findall(r"window\.(\w+)\.(\w+)\(", table):
        if obj not in ("location", "history"):
            called.add((obj, member))
    assert len([c for c in called if c[0] == "menuHandlers"]) >= 87

    for obj, member in sorted(called):
        assert re.search(rf"window\.{obj}\s*=", script), obj
        assert re.search(rf"['\s]{member}['(\s]", script), f"{obj}.{member}"
    for function in ("showPreferencesModal", "showNotification"):
        assert re.search(rf"window\.{function}\s*=", script), function
    assert "hasProject" in script
