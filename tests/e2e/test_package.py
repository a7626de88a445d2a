"""The Debian package as a user gets it. The package is never installed: it
is unpacked with dpkg-deb into a temporary root, checked with the
distribution's own validators, and the shell is started from that root.

Run by scripts/test-package.sh, which builds the package and names it in
QUARVEL_DEB; skipped without it.
"""

import configparser
import os
import re
import stat
import struct
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from support import (ShellRun, children_from, port_in_use, process_alive, until, wait_port_free, window_png,
                     window_rgb)

DEB = os.environ.get("QUARVEL_DEB")
pytestmark = pytest.mark.skipif(not DEB, reason="scripts/test-package.sh builds the package and names it")

ID = "com.quarvel.app"
LIB = Path("usr/lib/quarvel")
SERVER_DIR = LIB / "binaries" / "backend"
ICON_SIZES = {"32x32": 32, "128x128": 128, "128x128@2": 256, "256x256": 256, "512x512": 512}

# Lintian warnings the package keeps, each with its reason. Any other
# warning, and any error, fails the test.
ACCEPTED_LINTIAN_WARNINGS = {}


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    deb = Path(DEB)
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    fields = {}
    for name in ("Package", "Version", "Architecture", "Section", "Depends", "Description"):
        fields[name] = subprocess.run(["dpkg-deb", "-f", str(deb), name], check=True,
                                      capture_output=True, text=True).stdout.rstrip("\n")
    return deb, root, fields


def files_under(root):
    """Every entry below `root` (folders included) with what a write would change."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(folder) / name
            st = path.lstat()
            target = os.readlink(path) if path.is_symlink() else None
            found[str(path.relative_to(root))] = (st.st_mode, st.st_size, st.st_mtime_ns, target)
    return found


def png_size(path):
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    return struct.unpack(">II", data[16:24])


def desktop_entry(root):
    entry = configparser.RawConfigParser(interpolation=None, strict=True)
    entry.optionxform = str  # keys are case-sensitive
    entry.read(root / "usr/share/applications" / f"{ID}.desktop", encoding="utf-8")
    return entry["Desktop Entry"]


def test_control_fields_come_from_the_product_settings_and_the_linked_libraries(package):
    deb, _, fields = package
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    assert deb.name == f"quarvel_1.0.0_{arch}.deb"
    assert (fields["Package"], fields["Version"], fields["Architecture"], fields["Section"]) == \
        ("quarvel", "1.0.0", arch, "science")
    synopsis, *long_description = fields["Description"].split("\n")
    # The description setting, less the package's own name (Debian's rule).
    assert synopsis == "Advanced Isotopic Analysis and Geographic Tracing"
    assert long_description and all(len(line) <= 80 for line in long_description)
    # Computed by dpkg-shlibdeps: the libraries the programs link, with versions.
    depends = {re.match(r"[\w.+-]+", d.strip()).group(): d.strip() for d in fields["Depends"].split(",")}
    for library in ("libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcpp-httplib0.11"):
        assert library in depends, fields["Depends"]
    assert re.search(r"\(>= [\w.~+-]+\)$", depends["libwebkit2gtk-4.1-0"])


def test_apt_would_install_it_as_it_is(package):
    deb, _, _ = package
    # A simulation: nothing is installed on this machine.
    result = subprocess.run(["apt-get", "install", "--simulate", "-q", str(deb.resolve())],
                            capture_output=True, text=True, env={**os.environ, "LC_ALL": "C"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert re.search(r"^Inst quarvel \(1\.0\.0 ", result.stdout, re.M), result.stdout
    assert re.search(r" 0 to remove", result.stdout), result.stdout


def test_files_are_where_the_system_and_the_shell_look_for_them(package):
    _, root, _ = package
    files = {path for path, (mode, *_) in files_under(root).items() if not stat.S_ISDIR(mode)}
    icons = {f"usr/share/icons/hicolor/{size}/apps/{ID}.png" for size in ICON_SIZES}
    # The server's folder as it was built or delivered, whatever it holds.
    server_files = {f for f in files if f.startswith(f"{SERVER_DIR}/")}
    servers = {f for f in server_files
               if Path(f).parent == SERVER_DIR and re.fullmatch(r"quarvel_backend(-[\w-]+)?", Path(f).name)}
    assert files == {
        "usr/bin/quarvel", str(LIB / "quarvel"),
        f"usr/share/applications/{ID}.desktop", f"usr/share/metainfo/{ID}.metainfo.xml",
        "usr/share/man/man1/quarvel.1.gz",
        "usr/share/doc/quarvel/copyright", "usr/share/doc/quarvel/changelog.gz",
    } | icons | server_files
    # The server where the shell's locator looks first, under a name it looks for.
    assert servers, server_files
    assert os.readlink(root / "usr/bin/quarvel") == "../lib/quarvel/quarvel"
    for program in [root / LIB / "quarvel", *(root / s for s in servers)]:
        assert program.stat().st_mode & 0o777 == 0o755, program
    for size, pixels in ICON_SIZES.items():
        assert png_size(root / f"usr/share/icons/hicolor/{size}/apps/{ID}.png") == (pixels, pixels)


def test_desktop_entry_validates_and_names_what_the_package_holds(package):
    _, root, _ = package
    path = root / "usr/share/applications" / f"{ID}.desktop"
    result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
    assert result.returncode == 0
    # Only a hint is left: Science and Education are both main categories,
    # and the entry belongs under both.
    messages = [line for line in (result.stdout + result.stderr).splitlines()
                if "contains more than one main category" not in line]
    assert messages == []
    entry = desktop_entry(root)
    assert entry["Name"] == "Quarvel"
    assert entry["Comment"] == "Advanced Isotopic Analysis and Geographic Tracing"
    assert entry["Comment[fr]"] and entry["Comment[fr]"] != entry["Comment"]
    assert {"Science", "Education"} <= set(entry["Categories"].split(";"))
    assert entry["Icon"] == ID
    assert (root / "usr/bin" / entry["Exec"]).is_symlink()


def test_appstream_metadata_validates(package):
    _, root, _ = package
    path = root / "usr/share/metainfo" / f"{ID}.metainfo.xml"
    result = subprocess.run(["appstreamcli", "validate", "--no-net", str(path)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not re.search(r"^[EW]: ", result.stdout, re.M), result.stdout
    component = ElementTree.parse(path).getroot()
    assert component.findtext("id") == ID
    assert component.findtext("name") == "Quarvel"
    assert component.findtext("summary") == "Advanced Isotopic Analysis and Geographic Tracing"
    assert component.findtext("project_license")
    launchable = component.findtext("launchable")
    assert (root / "usr/share/applications" / launchable).is_file()
    assert component.find("releases/release").get("version") == "1.0.0"
    image = component.findtext("screenshots/screenshot/image")
    assert image.startswith("https://") and image.endswith("/main-window.png")


def test_lintian_finds_no_error_and_only_accepted_warnings(package):
    deb, _, _ = package
    result = subprocess.run(["lintian", "--no-cfg", str(deb)], capture_output=True, text=True)
    tags = re.findall(r"^([EW]): quarvel[^:]*: ([\w-]+)", result.stdout, re.M)
    assert not [tag for level, tag in tags if level == "E"], result.stdout
    assert {tag for _, tag in tags} <= set(ACCEPTED_LINTIAN_WARNINGS), result.stdout


def wait_painted(window, timeout=10):
    """Waits until the window shows a picture (not one flat colour) that has
    stopped changing; an interface that never stops moving is taken as it is
    at the end."""
    last = [None]

    def settled():
        _, _, rows = window_rgb(window)
        painted = len(set(rows)) > 1
        if painted and rows == last[0]:
            return True
        last[0] = rows if painted else None
        return False
    until(settled, timeout, interval=0.3, raises=False)
    assert last[0] is not None, "the main window never showed the interface"


def test_unpacked_shell_runs_end_to_end_and_writes_nothing_beside_itself(package, shell_env, tmp_path, x_display):
    deb, root, _ = package
    wait_port_free()
    before = files_under(root)
    workdir = tmp_path / "cwd"
    workdir.mkdir()
    installed_server = [p for p in (root / SERVER_DIR).iterdir() if p.name.startswith("quarvel_backend")][0]

    run = ShellRun([str(root / "usr/bin/quarvel")], {**shell_env, "QUARVEL_SHELL_TRACE": "1"},
                   workdir, x_display)
    try:
        run.wait_for_window("splashscreen", mapped=True)
        # Found in its installed place, through the /usr/bin link.
        run.wait_for_line(r"^\[FastAPI\] Mode STANDALONE detecte: " + re.escape(f'"{root / SERVER_DIR}"') + "$")
        servers = children_from(run.proc.pid, installed_server)
        assert len(servers) == 1, servers

        main = run.wait_for_window("main", mapped=True, timeout=30)
        run.wait_for_line(r"^\[shell\] main: loaded http://localhost:8001/$", stream="stderr")
        run.wait_for_no_window("splashscreen")
        assert main.title == "Quarvel"
        # The desktop entry's StartupWMClass is what ties the window to its entry.
        assert main.win.get_wm_class()[0] == desktop_entry(root)["StartupWMClass"]

        wait_painted(main)
        shots = deb.parent / "screenshots"
        shots.mkdir(exist_ok=True)
        window_png(main, shots / "main-window.png")

        run.close_window("main")
        assert run.wait_exit(timeout=20) == 0
    finally:
        run.stop()
    assert not process_alive(servers[0])
    assert not port_in_use()

    assert files_under(root) == before
    assert not any(workdir.iterdir())
    home = Path(shell_env["HOME"])
    written = {str(p.relative_to(home)) for p in home.rglob("*") if p.is_file()}
    assert "config/Quarvel/config.json" in written
    assert any(w.startswith((f"data/{ID}/", f"cache/{ID}/")) for w in written), written
    outside = {w for w in written
               if not w.startswith(("config/Quarvel/", f"data/{ID}/", f"cache/{ID}/", "runtime/"))}
    assert not outside
