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
#include "server/locator.h"
#include "server/services.h"

namespace quarvel::server {

// Before our server starts: the port must be free on the loopback. A server
// that a killed shell left running is stopped when it is provably ours: a
// process of this user running the very executable we are about to start,
// while no other shell started from our executable runs (it could be that
// shell's). Anything else holding the port is named as the launch's error.
Result<void> clear_port(const ServerLocation& location, const ServerServices& services);

// After a ready answer: it came from `server`. The server (or a process it
// started) must still run, listen, and be the only one listening on each
// loopback address that "localhost" may stand for; the addresses where
// nobody listens are held from then on, so that no other program can take
// them. The error names the cause.
Result<std::vector<platform::PortHold>> verify_server(const platform::Process& server,
                                                      const ServerServices& services);

}  // namespace quarvel::server
