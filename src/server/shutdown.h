#pragma once

#include "platform/process.h"
#include "server/services.h"
#include "shell/shell.h"

namespace quarvel::server {

// The window-event handler: on a close request of the main window, stops the
// analysis server before the window closes.
void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event);
void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event,
                         const ServerServices& services);

// Asks the server to stop, gives it a moment, then ends it by force, along
// with every process carrying one of the server's executable names.
void stop_server(platform::Process process, const ServerServices& services);

}  // namespace quarvel::server
