"""The real shell under WebKit's WebDriver service, as the analysis server's
page authors drive it: the stand-in analysis server's page found, clicked
and read, every command called through execute_async_script, the windows as
the driver sees them, a relaunch leaving nothing to drive, and the driver's quit stopping the server
as a user's close does."""

import errno
import json
import re
import socket
import subprocess
import textwrap
from pathlib import Path

import pytest
from selenium.common.exceptions import InvalidSessionIdException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from support import (ROOT, environment_of, kill_all, port_in_use, process_alive, processes_from, run_in_terminal,
                     server_names, unused_port, until, wait_for_process, wait_port_free)
from support.driver import start_driven_shell, status_recorder

# Debian's client still sends the old "platform" key beside the W3C ones.
pytestmark = pytest.mark.filterwarnings("ignore:platform is not a w3c capability")

SERVER_PAGE = "http://localhost:8001/"

# Calls a command through the page bridge; the driver gets what it settled to.
INVOKE = """
const [command, args, done] = arguments;
window.__QUARVEL__.invoke(command, args).then(
  (value) => done({ ok: value === undefined ? null : value }),
  (error) => done({ error }));
"""


@pytest.fixture
def driven(shell_env, make_app_dir, tmp_path, x_display, shell_runs):
    """Starts the shell with the stand-in server under the driver; every
    process is ended when the test ends."""
    wait_port_free()
    runs = []

    def start(status_file=None, args=("--automation",), **env):
        app = make_app_dir(with_demo_backend=True)
        binary = status_recorder(app, status_file) if status_file else None
        run = start_driven_shell({**shell_env, **env}, tmp_path, x_display, app, args=args, binary=binary)
        run.app, run.env = app, {**shell_env, **env}
        runs.append(run)
        shell_runs.append(run)
        return run

    yield start
    for run in runs:
        try:
            run.stop()
        finally:
            # A relaunched shell is in no process group of the driver's.
            kill_all(processes_from(run.app / "quarvel") + servers_of(run.app))


def servers_of(app):
    return processes_from(app / "binaries" / "backend" / server_names()[0])


def on_server_page(run, timeout=30):
    """Waits until the splash is gone and the main window shows the server's page."""
    session = run.session
    WebDriverWait(session, timeout).until(
        lambda s: len(s.window_handles) == 1 and s.current_url == SERVER_PAGE)
    return session


def invoke(session, command, args=None):
    return session.execute_async_script(INVOKE, command, args or {})


def text_of(session, selector):
    return session.find_element(By.CSS_SELECTOR, selector).text


def check_stopped(run, servers):
    """The close path ran to its end: both lines, the server, the shell and
    port 8001 gone."""
    run.wait_for_line(r"^\[App\] Backend arrêté$")
    lines = run.stdout_lines()
    first = lines.index("[App] Fermeture demandée - arrêt du backend...")
    assert lines.index("[App] Backend arrêté") > first
    assert servers and all(pid not in servers_of(run.app) for pid in servers)
    until(lambda: not processes_from(run.app / "quarvel"), 15)
    assert not port_in_use()


def test_the_road_from_splash_to_the_server_page(driven, tmp_path):
    ready = tmp_path / "ready"
    run = driven(QUARVEL_DEMO_READY_FILE=str(ready))
    session = run.session
    assert session.capabilities["browserName"] == "Quarvel"
    assert session.capabilities["browserVersion"] == "1"  # 1.0.0 as WebKit writes it

    # The session is given the main window, hidden on its placeholder page;
    # the splash is the session's second window while it is open.
    main = session.current_window_handle
    assert session.current_url == "quarvel://app/index.html"
    [splash] = [h for h in session.window_handles if h != main]
    session.switch_to.window(splash)
    assert session.current_url == "quarvel://app/splash.html"
    assert session.execute_script("return window.__QUARVEL__.app.getName()") == "Quarvel"
    session.switch_to.window(main)

    ready.touch()
    on_server_page(run)
    assert session.current_window_handle == main
    # The main window as the display shows it, at its size; the driver's
    # position is the window manager's frame, around the client area.
    window = run.wait_for_window("main", mapped=True)
    rect = session.get_window_rect()
    x, y, width, height = window.geometry
    assert (rect["width"], rect["height"]) == (width, height)
    assert 0 <= x - rect["x"] < 20 and 0 <= y - rect["y"] < 60
    inner = session.execute_script("return [window.innerWidth, window.innerHeight]")
    assert width == inner[0] == 1400
    assert 900 in (height, inner[1]) and 0 < height - inner[1] < 60  # the menu bar

    assert text_of(session, "#bridge-state") == "Pont de l'application présent."
    assert text_of(session, "h1").startswith("Quarvel")


def test_the_page_buttons_call_the_shell(driven, tmp_path):
    run = driven()
    session = on_server_page(run)
    target = tmp_path / "depuis la page.txt"

    def click(command, language=None):
        selector = f'button[data-command="{command}"]'
        if language:
            selector += f'[data-language="{language}"]'
        session.find_element(By.CSS_SELECTOR, selector).click()
        # Each call logs its invocation, then its outcome on top.
        WebDriverWait(session, 10).until(
            lambda s: text_of(s, "#calls li").startswith(("→", "✗")))
        return text_of(session, "#calls li")

    # The driver types a key at a time, slowly: the long path is set, the
    # content typed.
    path = session.find_element(By.ID, "file-path")
    session.execute_script("arguments[0].value = arguments[1]", path, str(target))
    content = session.find_element(By.ID, "file-content")
    content.clear()
    content.send_keys("Δ18O été")
    assert click("write_text_file") == "→ null"
    assert target.read_bytes() == "Δ18O été".encode()

    content.clear()
    assert click("read_text_file") == '→ "Δ18O été"'
    assert content.get_property("value") == "Δ18O été"

    target.unlink()
    assert click("read_text_file") == "✗ Failed to read file: No such file or directory (os error 2)"
    assert click("get_app_language") == '→ "fr"'
    assert click("set_app_language", "en") == '→ "en"'
    saved = Path(run.env["XDG_CONFIG_HOME"]) / "Quarvel" / "config.json"
    assert json.loads(saved.read_text())["language"] == "en"
    run.wait_for_line(r"^\[Command\] set_app_language: en$")


def test_every_command_through_execute_async_script(driven, tmp_path):
    run = driven()
    session = on_server_page(run)
    text = tmp_path / "run.csv"
    missing = tmp_path / "none" / "x.txt"
    cases = [
        ("get_app_language", {}, {"ok": "fr"}),
        ("set_app_language", {"language": "en"}, {"ok": "en"}),
        ("get_app_language", {"ignored": 1}, {"ok": "en"}),
        ("write_text_file", {"path": str(text), "content": "\ufeffa;b\r\n1;2\r\n"}, {"ok": None}),
        ("read_text_file", {"path": str(text)}, {"ok": "\ufeffa;b\r\n1;2\r\n"}),
        ("read_text_file", {"path": str(tmp_path)},
         {"error": "Failed to read file: Is a directory (os error 21)"}),
        ("write_text_file", {"path": str(missing), "content": "x"},
         {"error": "Failed to write file: No such file or directory (os error 2)"}),
        ("write_text_file", {"path": str(text)},
         {"error": "invalid args `content` for command `write_text_file`: "
                   "command write_text_file missing required key content"}),
        ("read_text_file", {"path": 5},
         {"error": "invalid args `path` for command `read_text_file`: "
                   "invalid type: integer `5`, expected a string"}),
        ("Read_Text_File", {"path": str(text)}, {"error": "command Read_Text_File not found"}),
    ]
    got = [invoke(session, command, args) for command, args, _ in cases]
    assert got == [expected for _, _, expected in cases]
    assert text.read_bytes() == "\ufeffa;b\r\n1;2\r\n".encode()
    assert not missing.parent.exists()


def test_quit_closes_the_shell_as_a_user_does(driven, tmp_path):
    status = tmp_path / "status"
    run = driven(status_file=status)
    on_server_page(run)
    servers = servers_of(run.app)
    run.session.quit()
    run.session = None
    check_stopped(run, servers)
    # The shell ended by itself when its last window closed.
    # The file is made by the redirection before the status is written in it.
    until(lambda: status.exists() and status.read_text(), 10)
    assert status.read_text() == "0\n"


def test_quit_while_the_splash_shows_stops_the_server(driven):
    run = driven(QUARVEL_DEMO_HEALTH_DELAY_MS="30000")
    until(lambda: servers_of(run.app), 15)
    assert len(run.session.window_handles) == 2
    servers = servers_of(run.app)
    run.session.quit()
    run.session = None
    check_stopped(run, servers)


def test_the_shell_opens_no_other_window(driven):
    run = driven()
    session = on_server_page(run)
    main = session.current_window_handle
    with pytest.raises(WebDriverException):
        session.switch_to.new_window("window")
    assert session.window_handles == [main]


def test_a_relaunch_starts_the_new_shell_undriven(driven):
    """The session ends with the shell it drove; the new shell gets neither
    --automation nor the inspector's address, so nobody can take it over."""
    run = driven(args=("--first", "--automation", "two words"))
    session = on_server_page(run)
    assert invoke(session, "set_app_language", {"language": "en"}) == {"ok": "en"}
    first = run.shell_pid
    [server] = servers_of(run.app)
    address = environment_of(first)[b"WEBKIT_INSPECTOR_SERVER"].decode()
    notice = [line for line in run.stdout_lines() if "[Security] Automatisation active" in line]
    assert notice == ["[Security] Automatisation active (--automation) : tout programme local qui atteint "
                      "le port de l'inspecteur peut piloter l'application"]

    # The shell may end before the driver has the script's answer.
    try:
        session.execute_script("window.__QUARVEL__.invoke('relaunch_app')")
    except WebDriverException:
        pass
    # The first shell ends once the new one is on its way: until then a
    # process from the shell's executable may be its fork.
    until(lambda: not process_alive(first), 15, message="the first shell did not end")
    second = wait_for_process(run.app / "quarvel", besides={first})
    with pytest.raises(InvalidSessionIdException):
        WebDriverWait(session, 15, 0.1, ignored_exceptions=()).until(lambda s: not s.current_url)
    # Every other argument and variable as they were.
    assert Path(f"/proc/{second}/cmdline").read_bytes().split(b"\0")[1:-1] == [b"--first", b"two words"]
    environment = environment_of(second)
    assert b"WEBKIT_INSPECTOR_SERVER" not in environment
    assert environment[b"XDG_CONFIG_HOME"] == run.env["XDG_CONFIG_HOME"].encode()

    # The new shell shows the interface with the server it took over, and
    # nothing listens where the driver's session was.
    run.window_pid = second
    run.wait_for_window("main", mapped=True, timeout=30)
    assert servers_of(run.app) == [server]
    # The web engine opens its inspector before the first view exists.
    host, port = address.rsplit(":", 1)
    with socket.socket() as probe:
        assert probe.connect_ex((host, int(port))) == errno.ECONNREFUSED
    assert len([line for line in run.stdout_lines() if "[Security] Automatisation active" in line]) == 1

    # Its close path stops the server.
    run.close_window("main")
    run.wait_for_line(r"^\[App\] Backend arrêté$")
    until(lambda: not processes_from(run.app / "quarvel"), 15)
    assert not servers_of(run.app)


def test_no_inspector_port_without_automation(start_shell, make_app_dir, tmp_path):
    """WEBKIT_INSPECTOR_SERVER in the environment opens a port only under
    --automation; the server still gets the variable."""
    wait_port_free()
    app = make_app_dir(with_demo_backend=True)
    inspector, http_inspector = unused_port(), unused_port()
    env = {"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}",
           "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{http_inspector}",
           "QUARVEL_SHELL_TRACE": "1"}

    def listening(port):
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", port)) == 0

    for args, expected in (((), (False, False)), (("--automation",), (True, False))):
        run = start_shell(app, env=env, args=args)
        run.wait_for_window("main", mapped=True, timeout=30)
        assert (listening(inspector), listening(http_inspector)) == expected
        [server] = servers_of(app)
        environ = Path(f"/proc/{server}/environ").read_bytes().split(b"\0")
        assert f"WEBKIT_INSPECTOR_SERVER=127.0.0.1:{inspector}".encode() in environ
        assert f"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:{http_inspector}".encode() in environ
        run.close_window("main")
        assert run.wait_exit() == 0
        wait_port_free()


def doc_example(marker):
    """The Python block of docs/automation.md that contains `marker`."""
    text = (ROOT / "docs" / "automation.md").read_text()
    blocks = re.findall(r"^( *)```python\n(.*?)^\1```", text, re.S | re.M)
    [code] = [textwrap.dedent(block) for _, block in blocks if marker in block]
    return code


def test_the_documented_example_runs_as_written(shell_env, make_app_dir, tmp_path):
    wait_port_free()
    app = make_app_dir(with_demo_backend=True)
    script = tmp_path / "example.py"
    script.write_text(doc_example("webdriver.WebKitGTK("))
    # In a terminal, as its reader runs it: what it prints and what the
    # shell prints meet there in the order they are written.
    done = run_in_terminal(["/usr/bin/python3", str(script)], {**shell_env, "QUARVEL": str(app / "quarvel")},
                           tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "Quarvel — serveur de démonstration" in lines
    assert "{'ok': 'fr'}" in lines
    assert lines[-1] == "[App] Backend arrêté"
    assert not processes_from(app / "quarvel") and not servers_of(app)


def test_the_menu_bar_through_the_accessibility_bus(a11y, driven):
    run = driven(DBUS_SESSION_BUS_ADDRESS=a11y.env["DBUS_SESSION_BUS_ADDRESS"], NO_AT_BRIDGE="0")
    session = on_server_page(run)
    chooser = doc_example("Atspi").replace("shell_pid", str(run.shell_pid))
    subprocess.run(["/usr/bin/python3", "-c", chooser], env=a11y.env, check=True, timeout=30)
    run.wait_for_line(r"^Menu: Sauvegarder$")
    WebDriverWait(session, 10).until(lambda s: text_of(s, "#calls li") == "menuHandlers.save()")
