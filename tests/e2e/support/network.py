"""Ports and networks: port 8001 and the others, a loopback of a test's own
(with the display carried into it), and a private /etc/hosts."""

import ctypes
import os
import socket
import subprocess
import threading
from contextlib import contextmanager
from pathlib import Path

from .waiting import until

PORT = 8001  # the analysis server's, fixed

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def port_in_use(port=PORT):
    """Whether a program accepts connections on the port, on 127.0.0.1 or ::1."""
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            with socket.socket(family, socket.SOCK_STREAM) as probe:
                probe.settimeout(0.5)
                if probe.connect_ex((host, port)) == 0:
                    return True
        except OSError:
            pass
    return False


def _bindable(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def port_free(port=PORT):
    """Whether nobody listens on the port and a server could bind it."""
    return not port_in_use(port) and _bindable(port)


def wait_port_free(port=PORT, timeout=15):
    """Waits until the port is free; fails naming who holds it. A server
    left by an earlier test would answer in the next one's place."""
    def holders():
        listed = subprocess.run(["ss", "-Htanp", f"sport = :{port}"], capture_output=True, text=True).stdout
        return f"port {port} is held by another program:\n{listed}"
    until(lambda: port_free(port), timeout, interval=0.05, message=holders)


def wait_listening(port, timeout=15, host="127.0.0.1"):
    """Waits until a program accepts connections on host:port."""
    def accepts():
        with socket.socket() as probe:
            return probe.connect_ex((host, port)) == 0
    until(accepts, timeout, message=f"nothing listens on {host}:{port}")


def unused_port():
    """A port of the loopback that nothing uses now, for a program of the
    test's to listen on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def refused(address, port=PORT):
    """Whether a connection to the address is refused at once."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    with socket.socket(family) as probe:
        probe.settimeout(2)
        try:
            probe.connect((address, port))
        except ConnectionRefusedError:
            return True
    return False


def _pump(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class DisplayRelay:
    """Carries the display into a network namespace made after it.

    The display is reached through its abstract socket, which belongs to the
    network namespace it was made in. This relay's thread stays there: it
    accepts on the same abstract name in the new namespace (the listener is
    made there and handed over) and connects each client to the display from
    the old one."""

    def __init__(self, number):
        self.address = f"\0/tmp/.X11-unix/X{number}"
        self.listener = None
        self.handed = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()  # before the namespace changes: it keeps the display's

    def listen_here(self):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        self.listener.bind(self.address)
        self.listener.listen(64)
        self.handed.set()

    def close(self):
        self.handed.set()
        if self.listener:
            try:
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.listener.close()
        self.thread.join(5)

    def _serve(self):
        self.handed.wait()
        while self.listener:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            display = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
            try:
                display.connect(self.address)
            except OSError:
                client.close()
                display.close()
                continue
            for source, sink in ((client, display), (display, client)):
                threading.Thread(target=_pump, args=(source, sink), daemon=True).start()


@contextmanager
def private_network(display):
    """A loopback of the caller's own while the block runs: port 8001 and
    every other port are its alone. What the calling thread starts meanwhile
    lives there; the display (":N") is relayed into it. Yields whether it
    is private: without the right to make one, the machine's own loopback,
    once port 8001 is free there."""
    original = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    relay = DisplayRelay(display.lstrip(":"))
    if _libc.unshare(CLONE_NEWNET) != 0:
        relay.close()
        os.close(original)
        wait_port_free()
        yield False
        return
    try:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        relay.listen_here()
        yield True
    finally:
        relay.close()
        _libc.setns(original, CLONE_NEWNET)
        os.close(original)


def private_hosts(tmp_path, lines):
    """Arguments that start a program with `lines` as its /etc/hosts, in a
    mount namespace of its own, keeping its process id."""
    hosts = Path(tmp_path) / "hosts"
    hosts.write_text(lines)
    user = [] if os.geteuid() == 0 else ["-r"]
    return ["unshare", "-m", *user, "--", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
            str(hosts)]
