"""The native menu bar in the real main window: items chosen with the
keyboard reach the analysis server's page, the window, or end the shell; the
bar reads in the language of the preference file."""

import json
import urllib.request
from pathlib import Path

import pytest

from support import RecordingServer, clipboard_text, until, xdotool

# Every page reports its calls; the handler objects answer any method name.
PAGE_SCRIPT = r'''
function record(call) {
  const request = new XMLHttpRequest();
  request.open("POST", "/record", false);
  request.send(location.pathname + " " + call);
}
function recorder(object) {
  return new Proxy({}, {
    get: (target, name) => typeof name === "string" ? () => record(object + "." + name) : undefined,
  });
}
window.menuHandlers = recorder("menuHandlers");
window.userMenuHandlers = recorder("userMenuHandlers");
window.standardsMenuHandlers = recorder("standardsMenuHandlers");
window.showNotification = (text, level) => record("showNotification " + text + " | " + level);
'''

MAIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Main page</title></head>
<body>
<input id="source" value="moved by the menu 7319">
<input id="target" value="">
<script>
%s
window.projectMenu = {
  hasProject: false,
  showNewProjectModal: () => record("projectMenu.showNewProjectModal"),
  closeProject: () => { record("projectMenu.closeProject"); return Promise.resolve(); },
  exportProject: () => record("projectMenu.exportProject"),
  init: () => record("projectMenu.init"),
};
const source = document.getElementById("source");
const target = document.getElementById("target");
// Copy from the first field, then paste into the second one.
document.addEventListener("copy", () => {
  record("copy");
  setTimeout(() => target.focus(), 0);
});
target.addEventListener("input", () => record("target=" + target.value));
window.addEventListener("load", () => {
  source.focus();
  source.select();
  record("loaded");
});
</script>
</body></html>
""" % PAGE_SCRIPT

# Records the keystrokes of the four edit chords, and what each did to the
# field and the clipboard. Once something was copied, only "beta" stays
# selected, so that a cut after it puts something else on the clipboard.
EDIT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Edit page</title></head>
<body>
<textarea id="field">alpha beta</textarea>
<script>
%s
const field = document.getElementById("field");
const chord = ["Control", "a", "c", "x", "v"];
let copied = false;
for (const type of ["keydown", "keyup"]) {
  document.addEventListener(type, (e) => {
    if (!chord.includes(e.key)) return;
    record(JSON.stringify({type, key: e.key, code: e.code, ctrl: e.ctrlKey, target: e.target.id}));
    // By the release of Control the chord has done all it does.
    if (type === "keyup" && e.key === "Control") {
      setTimeout(() => {
        record(JSON.stringify({value: field.value, selection: [field.selectionStart, field.selectionEnd]}));
        if (copied) field.setSelectionRange(6, 10);
        copied = false;
      }, 0);
    }
  });
}
document.addEventListener("copy", () => {
  record(JSON.stringify({event: "copy"}));
  copied = true;
});
document.addEventListener("cut", () => record(JSON.stringify({event: "cut"})));
document.addEventListener("paste", (e) => record(JSON.stringify({
  event: "paste", data: e.clipboardData.getData("text/plain")})));
window.addEventListener("load", () => {
  field.focus();
  field.setSelectionRange(10, 10);
  record("loaded");
});
</script>
</body></html>
""" % PAGE_SCRIPT

# The workflow page has no project controller.
ADVANCED_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Advanced analysis</title></head>
<body><p>Workflow editor</p>
<script>
%s
window.addEventListener("load", () => record("loaded"));
</script>
</body></html>
""" % PAGE_SCRIPT


def write_language(env, language):
    """Writes the user's preference file in the isolated per-user folder."""
    path = Path(env["XDG_CONFIG_HOME"]) / "Quarvel" / "config.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"language": language}, ensure_ascii=False), encoding="utf-8")
    return path


def choose(env, bar, menu, item):
    """Chooses `item` of the top-level menu `menu` with the keyboard, as a
    user would: F10 opens the first menu, Right moves along the bar, Down
    steps through the entries that can be selected (separators are skipped)
    and Return chooses. `bar` is the bar as read by `A11yBus.frames`."""
    titles = [m["name"] for m in bar]
    entries = [e["name"] for e in bar[titles.index(menu)]["entries"] if e["role"] != "separator"]
    keys = ["F10"] + ["Right"] * titles.index(menu) + ["Down"] * (entries.index(item) + 1) + ["Return"]
    xdotool(env, "key", "--delay", "80", *keys)


ENGLISH = ["File", "Tessel", "Edit", "View", "Analysis", "Tools", "Plugins", "Data", "Standards",
           "Elements", "CRM", "User", "Window", "Help"]
FRENCH = ["Fichier", "Tessel", "Édition", "Affichage", "Analyse", "Outils", "Plugins", "Données",
          "Standards", "Éléments", "CRM", "Utilisateur", "Fenêtre", "Aide"]


@pytest.fixture
def page_server(make_app_dir):
    server = RecordingServer(make_app_dir(), MAIN_PAGE, ADVANCED_PAGE)
    yield server
    server.stop()


def start_with_page(start_shell, server, env):
    run = start_shell(server.folder.parents[1], env=env)
    main = run.wait_for_window("main", mapped=True, timeout=30)
    server.wait_for_call("/ loaded", timeout=20)
    # Keys go to the focused window: make sure it is this one.
    xdotool(env, "windowactivate", "--sync", str(main.win.id))
    return run, main


def wait_for_count(run, line, count, timeout=10):
    """Waits until `line` has been printed `count` times."""
    until(lambda: run.stdout_lines().count(line) >= count, timeout,
          message=lambda: f"{line!r} printed {run.stdout_lines().count(line)} times, not {count}: "
                          f"{run.stdout_lines()!r}")


def texts(entries):
    return [e["name"] if e["role"] != "separator" else "---" for e in entries]


def test_choices_run_in_the_page_act_on_the_window_and_quit(start_shell, page_server, a11y):
    server = page_server
    run, main = start_with_page(start_shell, server, a11y.env)
    env = a11y.env

    # The bar as a screen reader sees it: French by default, labels as
    # written, the shell's own edit items with their shortcut texts.
    frames = a11y.frames(run.proc.pid)
    bars = [f["bars"] for f in frames if f["bars"]]
    assert len(bars) == 1 and len(bars[0]) == 1, frames
    bar = bars[0][0]
    assert texts(bar) == FRENCH
    edit = bar[2]["entries"]
    assert texts(edit) == ["Annuler", "Rétablir", "---", "Cut", "Copy", "Paste", "Select all", "---",
                           "Préférences..."]
    shortcuts = [e["keys"].split(";")[-1] for e in edit[3:7]]
    # The toolkit names Control "Primary"; it shows "Ctrl+X" and so on.
    assert shortcuts == ["<Primary>x", "<Primary>c", "<Primary>v", "<Primary>a"], edit
    # Their access letters, as on every system; the catalogue's items keep
    # their labels as written, with none.
    assert [e["keys"].split(";")[0] for e in edit[3:7]] == ["c", "c", "p", "s"], edit
    assert "Logs & Audit" in texts(bar[11]["entries"])
    assert texts(bar[0]["entries"][9]["entries"]) == [
        "Depuis CSV", "Depuis Excel", "Depuis instrument", "Depuis base de données"]

    def items(entries):
        for e in entries:
            yield e
            yield from items(e.get("entries", []))
    everything = [e for menu in bar for e in items(menu["entries"])]
    assert all(e["enabled"] and not e["checked"] for e in everything)
    # No item has a shortcut or an access letter of its own; only the edit
    # items show them.
    assert [e["name"] for e in everything if e["keys"].split(";")[-1]] == ["Cut", "Copy", "Paste", "Select all"]
    assert [e["name"] for e in everything if e["keys"].split(";")[0]] == ["Cut", "Copy", "Paste", "Select all"]

    # Edit > Copy in the first field (focused and selected by the page), then
    # Edit > Paste once the page has moved the focus to the second one.
    choose(env, bar, "Édition", "Copy")
    copied = server.wait_for_call("/ copy")
    choose(env, bar, "Édition", "Paste")
    server.wait_for_call("/ target=moved by the menu 7319", after=copied)

    # File > Save.
    choose(env, bar, "Fichier", "Enregistrer")
    run.wait_for_line(r"^Menu: Sauvegarder$")
    saved = server.wait_for_call("/ menuHandlers.save")

    # File > New project with both a project controller and menuHandlers:
    # only the controller's dialog opens. The Save that follows marks the end.
    choose(env, bar, "Fichier", "Nouveau projet")
    run.wait_for_line(r"^Menu: Nouveau projet$")
    choose(env, bar, "Fichier", "Enregistrer")
    end = server.wait_for_call("/ menuHandlers.save", after=saved + 1)
    assert server.calls()[saved + 1:end] == ["/ projectMenu.showNewProjectModal"]

    # The other guarded forms, run by the real page: a controller without a
    # project falls back to menuHandlers; the user and standards handlers.
    choose(env, bar, "Fichier", "Fermer le projet")
    choose(env, bar, "Utilisateur", "Déconnexion")
    choose(env, bar, "Standards", "Ajouter standard")
    choose(env, bar, "Fichier", "Enregistrer")
    last = server.wait_for_call("/ menuHandlers.save", after=end + 1)
    assert server.calls()[end + 1:last] == [
        "/ menuHandlers.closeProject", "/ userMenuHandlers.logout", "/ standardsMenuHandlers.addStandard"]

    # Tessel > Quarvel Tessel leads to the workflow page, which has no
    # project controller: File > Export project warns instead.
    choose(env, bar, "Tessel", "Quarvel Tessel")
    run.wait_for_line(r"^Menu: Quarvel Tessel$")
    on_advanced = server.wait_for_call("/advanced_analysis loaded")
    choose(env, bar, "Fichier", "Exporter projet (.qvp)...")
    run.wait_for_line(r"^Menu: Exporter projet \(\.qvp\)$")
    server.wait_for_call("/advanced_analysis showNotification Aucun projet actif | warning", after=on_advanced)

    # Window > Zoom maximises; choosing it again keeps the window maximised.
    assert not main.maximized
    choose(env, bar, "Fenêtre", "Zoom")
    wait_for_count(run, "Menu: Maximiser", 1)
    until(lambda: main.maximized, 10, message="the window is not maximised")
    choose(env, bar, "Fenêtre", "Zoom")
    wait_for_count(run, "Menu: Maximiser", 2)
    # A page round trip after it: the second choice has been handled, and
    # the window manager has had a full request cycle to act on it.
    choose(env, bar, "Fichier", "Enregistrer")
    server.wait_for_call("/advanced_analysis menuHandlers.save", after=on_advanced)
    assert main.maximized

    # File > Quit (the last item) ends the shell at once with status 0; the
    # server is neither asked to stop nor stopped.
    choose(env, bar, "Fichier", "Quitter")
    # The server still holds the shell's output pipe, so wait for the
    # process itself rather than for the end of its output.
    assert run.proc.wait(15) == 0
    run.wait_for_line(r"^Menu: Quitter$")
    assert run.stdout_lines()[-1] == "Menu: Quitter"
    assert server.alive()
    with urllib.request.urlopen("http://127.0.0.1:8001/health", timeout=5) as answer:
        assert answer.status == 200
    assert "server /api/shutdown" not in server.calls()
    menu_lines = [line for line in run.stdout_lines() if line.startswith("Menu: ")]
    assert menu_lines == [
        "Menu: Sauvegarder", "Menu: Nouveau projet", "Menu: Sauvegarder", "Menu: Fermer projet",
        "Menu: Déconnexion", "Menu: Ajouter standard", "Menu: Sauvegarder", "Menu: Quarvel Tessel",
        "Menu: Exporter projet (.qvp)", "Menu: Maximiser", "Menu: Maximiser", "Menu: Sauvegarder",
        "Menu: Quitter"]


@pytest.mark.parametrize("language, titles, last_help_item, minimize", [
    ("en", ENGLISH, "License", "Minimize"),
    ("en-US", FRENCH, "Licence d'utilisation", "Minimiser"),
    ("", FRENCH, "Licence d'utilisation", "Minimiser"),
])
def test_bar_language_follows_the_preference_file(start_shell, page_server, shell_env, a11y,
                                                  language, titles, last_help_item, minimize):
    write_language(shell_env, language)
    run, main = start_with_page(start_shell, page_server, a11y.env)
    assert f"[Startup] Language: {language}" in run.stdout_lines()
    bars = [bar for frame in a11y.frames(run.proc.pid) for bar in frame["bars"]]
    assert len(bars) == 1
    bar = bars[0]
    assert texts(bar) == titles
    assert bar[-1]["entries"][-1]["name"] == last_help_item
    # The edit items are the shell's own, in English whatever the language.
    assert texts(bar[2]["entries"])[3:7] == ["Cut", "Copy", "Paste", "Select all"]
    # Window > Minimise: the log line does not depend on the language.
    choose(a11y.env, bar, titles[12], minimize)
    run.wait_for_line(r"^Menu: Minimiser$")
    until(lambda: "_NET_WM_STATE_HIDDEN" in main.states(), 10, message="the window is not minimised")


def test_the_splash_window_has_no_menu_bar(start_shell, make_app_dir, a11y):
    # No server: the splash window stays up and is the only window shown.
    run = start_shell(make_app_dir(), env=a11y.env)
    run.wait_for_window("splashscreen", mapped=True)
    frames = a11y.frames(run.proc.pid)
    assert [f["bars"] for f in frames] == [[]]


def test_edit_items_reach_the_page_as_their_keystrokes(start_shell, make_app_dir, a11y, x_display):
    server = RecordingServer(make_app_dir(), EDIT_PAGE, ADVANCED_PAGE)
    try:
        run, _ = start_with_page(start_shell, server, a11y.env)
        bar = [bar for frame in a11y.frames(run.proc.pid) for bar in frame["bars"]][0]

        def step(act):
            """What the page recorded for one chord, up to the field's state."""
            start = len(server.calls())
            act()

            def records():
                return [json.loads(call.split(" ", 1)[1]) for call in server.calls()[start:]]

            def finished():
                found = records()
                return found if found and "value" in found[-1] else None
            return until(finished, 10, message=lambda: f"the chord did not finish: {records()!r}")

        def chord(letter, *between):
            keys = [dict(typed[i], key=letter, code="Key" + letter.upper()) if i in (1, 2) else typed[i]
                    for i in range(4)]
            return keys[:2] + list(between) + keys[2:]

        # Ctrl+A typed on the keyboard: the events a real keystroke gives.
        typed = step(lambda: xdotool(a11y.env, "keydown", "Control_L", "key", "a", "keyup", "Control_L"))
        assert [(e["type"], e["key"], e["code"]) for e in typed[:4]] == [
            ("keydown", "Control", "ControlLeft"), ("keydown", "a", "KeyA"),
            ("keyup", "a", "KeyA"), ("keyup", "Control", "ControlLeft")]
        assert typed[1]["ctrl"] and typed[2]["ctrl"]
        assert all(e["target"] == "field" for e in typed[:4])
        assert typed[4] == {"value": "alpha beta", "selection": [0, 10]}
        typed = typed[:4]

        # Each item: the same keystroke, and what the keystroke does.
        chosen = step(lambda: choose(a11y.env, bar, "Édition", "Select all"))
        assert chosen == chord("a") + [{"value": "alpha beta", "selection": [0, 10]}]

        chosen = step(lambda: choose(a11y.env, bar, "Édition", "Copy"))
        assert chosen == chord("c", {"event": "copy"}) + [{"value": "alpha beta", "selection": [0, 10]}]
        assert clipboard_text(x_display) == "alpha beta"

        # The page has left "beta" selected.
        chosen = step(lambda: choose(a11y.env, bar, "Édition", "Cut"))
        assert chosen == chord("x", {"event": "cut"}) + [{"value": "alpha ", "selection": [6, 6]}]
        assert clipboard_text(x_display) == "beta"

        chosen = step(lambda: choose(a11y.env, bar, "Édition", "Paste"))
        assert chosen == chord("v", {"event": "paste", "data": "beta"}) + [
            {"value": "alpha beta", "selection": [10, 10]}]
    finally:
        server.stop()
