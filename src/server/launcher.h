#pragma once

#include "server/launch_context.h"

namespace quarvel::server {

// The launcher thread's body: announces, finds and starts the analysis server,
// waits for it and switches the main window to its interface.
void run_launcher(LaunchContext context);

}  // namespace quarvel::server
