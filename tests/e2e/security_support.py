"""Helpers of the security tests: the probe pages' script and the scans for
a secret in processes and files."""

import json
import os
from pathlib import Path

# Runs in every probe page (served by the fake server at / and /probe, and
# copied into data and blob frames): reports what the page can reach.
PROBE_SCRIPT = r"""
const REPORT = 'http://localhost:8001/report?name=';
const send = (name, value) => fetch(REPORT + name, {method: 'POST', mode: 'no-cors', body: JSON.stringify(value)});
async function probe(name) {
  const q = window.__QUARVEL__;
  const r = {url: location.href, hasBridge: !!q,
             channel: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarvel)};
  const settle = (p) => Promise.resolve().then(() => p).then((v) => ({ok: v}), (e) => ({err: String(e)}));
  if (q) {
    r.command = await settle(q.invoke('get_app_language'));
    r.group = await settle(q.app.getName());
  }
  r.asset = await fetch(q ? q.asset.convertFileSrc(ASSET) : 'asset://localhost/' + encodeURIComponent(ASSET))
    .then((x) => x.status === 200 ? x.text() : x.status, () => 'refused');
  await send(name, r);
}
"""

CHAIN_SCRIPT = r"""
const name = new URLSearchParams(location.search).get('n') || 'localhost';
await probe(name);
if (name === 'localhost') {
  // Frames inside the admitted page: a data URL, the same server under its
  // other names, and a blob page the page made. None may go further.
  const frames = [
    'data:text/html,' + encodeURIComponent('<script>const ASSET = ' + JSON.stringify(ASSET) + ';' + PROBE +
      'probe("data-frame");</scr' + 'ipt>'),
    'http://127.0.0.1:8001/probe?n=ipv4',
    'http://[::1]:8001/probe?n=ipv6',
    URL.createObjectURL(new Blob(['<!doctype html><script>const ASSET = ' + JSON.stringify(ASSET) + ';' + PROBE +
      'probe("blob");</scr' + 'ipt>'], {type: 'text/html'})),
  ];
  for (const src of frames) {
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);
  }
}
"""


def chain_script(asset):
    return (f"const ASSET = {json.dumps(str(asset))};"
            f"const PROBE = {json.dumps(PROBE_SCRIPT)};" + PROBE_SCRIPT + CHAIN_SCRIPT)


def environ_entries(pid):
    """The "NAME=value" entries the process was started with, in order."""
    return Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")[:-1]


def environment_of(pid):
    return dict(item.split(b"=", 1) for item in environ_entries(pid) if b"=" in item)


def environments_holding(secret):
    """The processes whose environment holds `secret`."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if secret in (entry / "environ").read_bytes():
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def command_lines():
    """Every process's command line, by process id."""
    found = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                found[int(entry.name)] = (entry / "cmdline").read_bytes()
            except OSError:
                pass
    return found


def files_containing(secret, *folders):
    """The files below `folders` whose bytes hold `secret`."""
    hits = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                path = Path(root) / name
                if path.is_symlink() or not path.is_file():
                    continue
                try:
                    if secret in path.read_bytes():
                        hits.append(path)
                except OSError:
                    pass
    return hits
