#pragma once

#include "platform/process.h"
#include "server/services.h"
#include "shell/shell.h"

namespace quarvel::server {

// The main window's close request: stops the analysis server that the
// application's ServerProcessSlot holds, before the window closes.
void close_requested(shell::App& app, const ServerServices& services);

// Asks the server to stop, gives it a moment, then ends it by force, along
// with every process carrying one of the server's executable names.
void stop_server(platform::Process process, const ServerServices& services);

}  // namespace quarvel::server
