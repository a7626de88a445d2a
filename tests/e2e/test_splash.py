"""The splash page in the real splash window, read as a screen reader reads
it and looked at pixel by pixel: the launcher's progress while the server
comes up, and the error box with the bar standing still when there is no
server to start."""

import re
import time

from support import until, window_rgb

SUBTITLE_FR = "SYSTÈME D'ANALYSE ISOTOPIQUE"  # the page upper-cases it
PROGRESS = re.compile(r"^Démarrage du serveur\.\.\. \((\d+)/40\)$")
# What the status line may show in French: the launcher's texts and the
# page's own rotation between them.
FRENCH_STATUS = {
    "Initialisation d'Quarvel...", "Démarrage du serveur...", "Serveur prêt !",
    "Chargement de l'interface...", "Démarrage d'Quarvel...", "Chargement des modules d'analyse...",
    "Démarrage du serveur local...", "Connexion aux bases de données...",
    "Preparation de l'interface...", "Presque prêt...",
}


def read_splash(a11y, run):
    """The texts of the splash page, top to bottom, or None when it is not
    on the bus."""
    for frame in a11y.page_texts(run.proc.pid):
        texts = frame["texts"]
        if any(t["text"] == "Version 1.0.5" for t in texts):
            return sorted(texts, key=lambda t: t["y"])
    return None


def middle(page):
    """The texts between the subtitle and the version: the status line or
    the error box (none for an instant while the page replaces a text)."""
    return [t for t in page if t["text"] not in ("Quarvel", "Version 1.0.5") and t is not page[1]]


def splash_page(a11y, run):
    """The texts of the splash page once its document is on the bus (the web
    process joins it a little after the window maps)."""
    def shown():
        page = read_splash(a11y, run)
        return page if page is not None and middle(page) else None
    return until(shown, 20, interval=0.1, message="the splash page never showed on the accessibility bus")


def band_between(upper, lower):
    """The rows between two texts: where the progress bar is drawn."""
    return upper["y"] + upper["height"], lower["y"]


def band_changes(window, rows, pause):
    """How many pixels of the rows change by more than a faint background
    shift over `pause` seconds."""
    top, bottom = rows
    _, _, before = window_rgb(window)
    time.sleep(pause)
    _, _, after = window_rgb(window)
    changed = 0
    for y in range(top, bottom):
        a, b = before[y], after[y]
        changed += sum(1 for i in range(0, len(a), 3)
                       if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > 40)
    return changed


def test_progress_texts_then_the_main_window(start_shell, make_app_dir, a11y, tmp_path):
    app = make_app_dir(with_demo_backend=True)
    # The server holds back its readiness until this test has seen a few
    # attempts: reading the splash through the accessibility bus can take
    # seconds on a busy machine, so no fixed delay would do.
    ready = tmp_path / "ready"
    run = start_shell(app, env={**a11y.env, "QUARVEL_DEMO_READY_FILE": str(ready)})
    splash = run.wait_for_window("splashscreen", mapped=True)

    page = splash_page(a11y, run)
    texts = [t["text"] for t in page]
    assert texts[1] == SUBTITLE_FR, texts
    assert texts[-1] == "Version 1.0.5"
    # While the server comes up, the bar moves.
    assert band_changes(splash, band_between(page[1], page[2]), 0.6) > 20

    # Every status text the page shows until the switch to the main window.
    seen = []

    def splash_gone():
        page = read_splash(a11y, run)
        if page is None:
            return True
        status = [t["text"] for t in middle(page)]
        if status and (not seen or seen[-1] != status[0]):
            seen.append(status[0])
        if len({m.group(1) for m in map(PROGRESS.match, seen) if m}) >= 3:
            ready.touch()
        return False
    until(splash_gone, 60, interval=0.1, message=lambda: repr(seen))
    run.wait_for_window("main", mapped=True, timeout=20)

    attempts = [int(m.group(1)) for m in map(PROGRESS.match, seen) if m]
    assert len(set(attempts)) >= 3, seen
    assert attempts == sorted(attempts), seen
    assert all(PROGRESS.match(s) or s in FRENCH_STATUS for s in seen), seen


def test_no_server_shows_the_launch_error_and_the_bar_stops(start_shell, make_app_dir, a11y):
    app = make_app_dir()
    run = start_shell(app, env=a11y.env)
    splash = run.wait_for_window("splashscreen", mapped=True)
    error = ('Impossible de démarrer le serveur: Backend introuvable (ni standalone ni onefile) '
             f'dans "{app}"')

    until(lambda: [t["text"] for t in middle(splash_page(a11y, run))] == [error], 20, interval=0.1,
          message=lambda: repr(splash_page(a11y, run)))
    page = splash_page(a11y, run)
    # The status line is gone; the error box sits under the bar.
    assert [t["text"] for t in page] == ["Quarvel", SUBTITLE_FR, error, "Version 1.0.5"]
    assert band_changes(splash, band_between(page[1], page[2]), 1.0) == 0
    # The error is final: the rotation does not bring the status line back.
    time.sleep(2.6)
    assert [t["text"] for t in splash_page(a11y, run)] == ["Quarvel", SUBTITLE_FR, error,
                                                          "Version 1.0.5"]
    assert run.proc.poll() is None
