"""Processes as /proc shows them: their state, parent, executable, command
line and environment, finding them by executable, waiting for their end and
ending them."""

import os
import signal
from pathlib import Path

from .waiting import until


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (state first),
    or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def process_state(pid):
    """'gone', 'zombie' or 'running' for a process id."""
    fields = _stat_fields(pid)
    if fields is None:
        return "gone"
    return "zombie" if fields[0] in ("Z", "X") else "running"


def process_alive(pid):
    """Whether the process exists and is not a zombie."""
    return process_state(pid) == "running"


def parent_of(pid):
    """The parent's process id, or None when the process is gone."""
    fields = _stat_fields(pid)
    return int(fields[1]) if fields else None


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def command_line(pid):
    """The process's arguments, as bytes."""
    return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]


def command_lines():
    """Every process's raw command line, by process id."""
    found = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                found[int(entry.name)] = (entry / "cmdline").read_bytes()
            except OSError:
                pass
    return found


def environ_entries(pid):
    """The "NAME=value" entries the process was started with, in order."""
    return Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")[:-1]


def environment_of(pid):
    return dict(item.split(b"=", 1) for item in environ_entries(pid) if b"=" in item)


def environments_holding(secret):
    """The processes whose environment holds `secret`."""
    found = []
    for pid in _pids():
        try:
            if secret in Path(f"/proc/{pid}/environ").read_bytes():
                found.append(pid)
        except OSError:
            pass
    return found


def _pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def processes_from(executable, besides=(), zombies=False):
    """The processes started from `executable`, but those in `besides`:
    the running ones, or also those that have ended and not been collected.
    A process's own forks on their way to starting another program (the
    shell's server, its web engine's processes, a relaunch) are no such
    process: until they call exec they too show the executable."""
    executable = str(executable)
    found = [pid for pid in _pids()
             if pid not in besides and exe_of(pid) == executable and exe_of(parent_of(pid)) != executable]
    return [pid for pid in found if zombies or process_alive(pid)]


def _command_line_or_none(pid):
    try:
        return command_line(pid)
    except OSError:
        return None


def wait_for_process(executable, besides=(), timeout=15):
    """The first running process started from `executable` but those in
    `besides`, once there is one and its exec is over: in the middle of one,
    the process already shows the executable, not yet its arguments or
    environment."""
    return until(lambda: next((pid for pid in processes_from(executable, besides) if _command_line_or_none(pid)),
                              None),
                 timeout, message=f"no new process from {executable}")


def children_of(parent):
    """The processes whose parent is `parent`, now."""
    return [pid for pid in _pids() if parent_of(pid) == parent]


def children_from(parent, executable, timeout=15):
    """The processes that `parent` started from `executable`, once there is one."""
    return until(lambda: [pid for pid in children_of(parent) if exe_of(pid) == str(executable)],
                 timeout, message=f"{parent} started no {executable}")


def wait_gone(pid, timeout=10):
    """Whether the process has gone within `timeout` seconds: ended and
    collected by its parent."""
    return until(lambda: process_state(pid) == "gone", timeout, raises=False)


def wait_ended(pid, timeout=20):
    """Whether a process that is not our child has ended within `timeout`
    seconds (collected or not)."""
    return until(lambda: process_state(pid) != "running", timeout, raises=False)


def kill_all(pids):
    for pid in pids:
        if process_alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def groups_below(pid):
    """The process group that `pid` leads and those of every process
    descending from it: a program it started may lead a group of its own."""
    children = {}
    for child in _pids():
        fields = _stat_fields(child)
        if fields:
            children.setdefault(int(fields[1]), []).append((child, int(fields[2])))
    groups, below = {pid}, [pid]
    while below:
        for child, group in children.get(below.pop(), []):
            groups.add(group)
            below.append(child)
    return groups


def group_alive(pgid):
    """Whether a process of the group is still running (not yet a zombie)."""
    for pid in _pids():
        fields = _stat_fields(pid)
        if fields and int(fields[2]) == pgid and fields[0] not in "ZX":
            return True
    return False


def wait_group_end(pgid, timeout=15):
    until(lambda: not group_alive(pgid), timeout, interval=0.02,
          message=f"process group {pgid} outlived SIGKILL by {timeout} s")
