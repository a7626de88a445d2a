#pragma once

#include "shell/shell.h"

namespace quarvel::server {

// The window-event handler: on a close request of the main window, stops the
// analysis server before the window closes.
void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event);

}  // namespace quarvel::server
