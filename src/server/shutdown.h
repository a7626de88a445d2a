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

// Asks the server to stop, gives it a moment, then ends it by force with
// what it started (`token` is the one it was given), then every process
// carrying one of the server's executable names that is provably ours.
void stop_server(platform::Process process, const std::string& token, const ServerServices& services);

// What is ours when ending by image name: the processes running one of the
// server executables of our app folder, and those carrying the token.
platform::OwnProcesses own_processes(const std::string& token, const ServerServices& services);

}  // namespace quarvel::server
