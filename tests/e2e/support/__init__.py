"""What the end-to-end tests share, in one place: `from support import ...`.

The fixtures that use it are in tests/e2e/conftest.py: `x_display`,
`private_network`, `port_8001_free`, `shell_env`, `a11y`, `make_app_dir`,
`start_shell`. A test file holds only its own pages and scripts.

  waiting     until (the one polling wait: a condition asked until it holds
              or the time is up), wait_for_file; ShellRun.wait_for_line and
              run_in_terminal are woken by what they read instead
  processes   process_state, process_alive, parent_of, exe_of, command_line,
              command_lines, environ_entries, environment_of,
              environments_holding, processes_from, wait_for_process, children_from, wait_gone, wait_ended,
              kill_all, groups_below, wait_group_end
  network     PORT (8001), port_in_use, port_free, wait_port_free,
              wait_listening (another port), unused_port, refused,
              private_network, private_hosts
  display     Display (Xvfb + window manager), XWindow, windows_of,
              wait_for_mapped, xdotool, clipboard_text, window_rgb, window_png
  shell       ROOT, BUILD, SHELL, TRIPLE_BACKENDS, copy_app,
              clean_environment, user_environment, files_containing,
              install_url_handler, ShellRun,
              run_in_terminal
  servers     server_names, FakeServer, page_server, report,
              install_logging_server, read_log, wait_for_entry,
              RecordingServer, PortTaker
  a11y        A11yBus (a test's accessibility bus and its readers)

Imported by name, since they load more (Selenium, libX11 through ctypes):

  support.driver  DRIVER, DriverRun, shell_options, status_recorder,
                  start_driven_shell
  support.frames  FrameRecorder, ScreenGrabber (every distinct picture of
                  a process's windows, from the X server's memory)
  support.looks   what the start-up tests recognise in those pictures

Waiting: never sleep for a fixed time to let something happen; wait with
`until(condition, timeout, message=...)` for what shows it has happened.
Port 8001 is fixed: a test either has a network of its own
(`private_network`, or a run of the suite per namespace, see
scripts/test.sh), or waits for it to be free (`port_8001_free`).
"""

from .waiting import until, wait_for_file
from .processes import (children_from, children_of, command_line, command_lines, environ_entries, environment_of,
                        environments_holding, exe_of,
                        groups_below, kill_all, parent_of, process_alive, process_state, processes_from, wait_ended,
                        wait_for_process, wait_gone, wait_group_end)
from .network import (PORT, port_free, port_in_use, private_hosts, private_network, refused, unused_port,
                      wait_listening, wait_port_free)
from .display import (XVFB_LISTEN, Display, XWindow, clipboard_text, wait_for_mapped, window_png, window_rgb,
                      windows_of, xdotool)
from .shell import (BUILD, ROOT, SHELL, TRIPLE_BACKENDS, ShellRun, clean_environment, copy_app,
                    files_containing, install_url_handler, run_in_terminal, user_environment)
from .servers import (FakeServer, PortTaker, RecordingServer, install_logging_server, page_server, read_log,
                      report, server_names, wait_for_entry)
from .a11y import A11yBus
