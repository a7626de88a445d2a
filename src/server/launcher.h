#pragma once

#include <string>

#include "server/launch_context.h"
#include "server/services.h"

namespace quarvel::server {

// The launcher thread's body: announces, finds and starts the analysis server,
// waits for it and switches the main window to its interface, then watches
// the server under that interface.
void run_launcher(LaunchContext context);
// The start alone: whether the interface is shown (a failure is on the splash).
bool run_launcher(const LaunchContext& context, const ServerServices& services);

// Until the close handler takes the server: a server that ends before is
// logged, and the interface's page told ("server-gone"). It keeps its
// bridge; the close path is left as it is.
void watch_server(const LaunchContext& context, const ServerServices& services);

// Sends a startup event with a text payload through the splash window;
// failures are ignored.
void send_startup_event(const LaunchContext& context, const std::string& event,
                        const std::string& text);

enum class Readiness { Ready, TimedOut };

// Polls "/health" until it answers 200, at most MAX_HEALTH_ATTEMPTS times.
Readiness wait_for_server(const LaunchContext& context, const ServerServices& services);

// Points the main window at the server, then swaps the splash for it.
void switch_to_interface(const LaunchContext& context, const ServerServices& services);

}  // namespace quarvel::server
