#pragma once

#include "platform/process.h"
#include "server/launch_context.h"
#include "server/services.h"
#include "shell/shell.h"

namespace quarvel::server {

// The main window's close request: stops the analysis server that the
// application's ServerProcessSlot holds, before the window closes.
void close_requested(shell::App& app, const ServerServices& services);

// A failed start (the launcher thread) and the splash's close request (the
// UI thread), in either order: with both, the main window, hidden, is the
// only window left and nothing can show it, so it is closed too: the close
// handler stops the server and the shell ends.
void start_failed(const LaunchContext& context);
void splash_closed(shell::App& app);

// Asks the server to stop, gives it a moment, then ends it by force with
// what it started (`token` is the one it was given), then every process
// carrying one of the server's executable names that is provably ours.
void stop_server(platform::Process process, const std::string& token, const ServerServices& services);

// What is ours when ending by image name: the processes running one of the
// server executables of our app folder, and those carrying the token.
platform::OwnProcesses own_processes(const std::string& token, const ServerServices& services);

}  // namespace quarvel::server
