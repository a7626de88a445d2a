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

// Asks the server to stop, gives it a moment, then ends it by force, along
// with every process carrying one of the server's executable names.
void stop_server(platform::Process process, const ServerServices& services);

}  // namespace quarvel::server
