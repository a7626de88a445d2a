"""How the end-to-end tests and the start-up bench reach their virtual
display: through its abstract socket only, once this module is imported.

The socket file under /tmp/.X11-unix is shared by every network namespace
of the machine, so with runs side by side each in its own namespace (the
abstract socket is per namespace), the file of a display number may belong
to another run's server. Our servers make no file (`XVFB_LISTEN`), and our
own connections look for the abstract socket first, as libxcb (the shell,
xdotool, the window manager) does; python-xlib would take the file first.
"""

import socket

from Xlib.support import unix_connect

# Xvfb's arguments for a display reached only as above.
XVFB_LISTEN = ["-nolisten", "tcp", "-nolisten", "unix"]


def _abstract_socket_first(dname, protocol, host, dno, file_first=unix_connect.get_socket):
    if protocol in (None, "unix") and host in (None, "", "unix"):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        try:
            sock.connect(f"\0/tmp/.X11-unix/X{dno}")
            return sock
        except OSError:
            sock.close()
    return file_first(dname, protocol, host, dno)


unix_connect.get_socket = _abstract_socket_first
