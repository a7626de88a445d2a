"""The language preference as the real shell keeps it: the user file it
writes on a first start, the packaged file it seeds from, and a per-user
folder it cannot write, which must not stop it."""

from pathlib import Path

import pytest


def user_file(env, base="XDG_CONFIG_HOME"):
    return Path(env[base]) / "Quarvel" / "config.json"


def start_and_wait(start_shell, app_dir, env=None):
    run = start_shell(app_dir, env=env)
    run.wait_for_line(r"^\[Startup\] Language: ")
    # The setup hook's own load comes after the window opens.
    run.wait_for_line(r"^\[Security\] ")
    run.wait_for_window("splashscreen", mapped=True)
    return run


def close(run):
    run.close_window("main")
    run.close_window("splashscreen")
    run.wait_exit(15)


def config_lines(run):
    return [line for line in run.stdout_lines() if line.startswith(("[Config]", "[Startup]"))]


def test_first_start_writes_the_default_file(start_shell, make_app_dir, shell_env):
    run = start_and_wait(start_shell, make_app_dir())
    assert config_lines(run)[:3] == [
        "[Config] Aucun config.json, creation du defaut (fr)",
        "[Config] Saved language: fr",
        "[Startup] Language: fr",
    ]
    assert user_file(shell_env).read_bytes() == b'{\n  "language": "fr"\n}'
    # The setup hook loads again and now finds the file.
    run.wait_for_line(r"^\[Config\] Loaded language: fr$")
    close(run)


def test_packaged_resources_file_is_used_and_copied_unchanged(start_shell, make_app_dir, shell_env):
    app = make_app_dir()
    packaged = app / "resources" / "config.json"
    packaged.parent.mkdir()
    content = '{"language":"en",  "note": "packagé"}\r\n'.encode()
    packaged.write_bytes(content)

    run = start_and_wait(start_shell, app)
    assert config_lines(run)[:3] == [
        f"[Config] Config bundle trouvee: {packaged}",
        "[Config] Premier lancement - config bundle (en)",
        "[Startup] Language: en",
    ]
    assert user_file(shell_env).read_bytes() == content
    assert packaged.read_bytes() == content
    run.wait_for_line(r"^\[Config\] Loaded language: en$")
    close(run)


def test_windows_variables_come_before_the_freedesktop_folder(start_shell, make_app_dir, shell_env, tmp_path):
    roaming = tmp_path / "roaming"
    (roaming / "Quarvel").mkdir(parents=True)
    (roaming / "Quarvel" / "config.json").write_text('{"language": "en"}')

    run = start_and_wait(start_shell, make_app_dir(), env={"APPDATA": str(roaming)})
    assert config_lines(run)[:2] == ["[Config] Loaded language: en", "[Startup] Language: en"]
    assert not user_file(shell_env).exists()
    close(run)


def test_unwritable_per_user_folder_does_not_stop_the_shell(start_shell, make_app_dir, shell_env):
    # A file stands where the Quarvel folder should be.
    blocker = Path(shell_env["XDG_CONFIG_HOME"]) / "Quarvel"
    blocker.write_bytes(b"not a folder")

    run = start_and_wait(start_shell, make_app_dir())
    lines = config_lines(run)
    assert lines[:2] == ["[Config] Aucun config.json, creation du defaut (fr)", "[Startup] Language: fr"]
    assert not any(line.startswith("[Config] Saved") for line in run.stdout_lines())
    assert blocker.read_bytes() == b"not a folder"
    assert run.proc.poll() is None
    close(run)
