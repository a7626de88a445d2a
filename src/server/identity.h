#pragma once

// That the server answering on the server's port is the one this shell
// started (or was handed by the shell it was relaunched from), and never
// another program that took the port.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "server/launch_context.h"
#include "server/locator.h"
#include "server/services.h"

namespace quarvel::server {

// Before our server starts: the port must be free on the loopback, nobody
// listening there nor bound there to listen later. A server that a killed
// shell left running is stopped when it is provably ours: a process of this
// user running the very file we are about to start, while no other shell
// runs our file and no shell (ours or a copy of it) started that server.
// Anything else holding the port is named as the launch's error.
Result<void> clear_port(const ServerLocation& location, const ServerServices& services);

// After a ready answer: it came from `server`. The server (or a process it
// started) must still run, listen, and be the only one listening on, or
// bound to, each loopback address that "localhost" may stand for; the
// addresses where nobody listens are held from then on, so that no other
// program can take them, and one that cannot be held is another's. The
// error names the cause.
Result<std::vector<platform::PortHold>> verify_server(const platform::Process& server,
                                                      const ServerServices& services);

// Whether process `pid` runs one of the server executables of our app
// folder: the very file, by whatever path or name, or, for a script, its
// interpreter started on it as the system starts a script.
bool runs_our_server(int pid, const std::filesystem::path& app, const ServerServices& services);

// The server the shell we were relaunched from hands over: the process it
// names, carrying the token it names, running our server's file.
Result<platform::Process> take_over_server(const Handover& handover, const std::filesystem::path& app,
                                           const ServerServices& services);

}  // namespace quarvel::server
