#pragma once

#include <chrono>
#include <string>

namespace quarvel::server {

// Where the analysis server listens. Fixed: the compiled content policy
// names the same host and port.
inline constexpr const char* SERVER_HOST = "localhost";
inline constexpr int SERVER_PORT = 8001;
inline constexpr const char* SERVER_ROOT = "http://localhost:8001";

inline constexpr const char* HEALTH_PATH = "/health";
inline constexpr const char* SHUTDOWN_PATH = "/api/shutdown";

// The variable that carries the security token to the server.
inline constexpr const char* TOKEN_VARIABLE = "QUARVEL_SECURITY_TOKEN";

inline constexpr int MAX_HEALTH_ATTEMPTS = 40;
inline constexpr std::chrono::milliseconds HEALTH_RETRY_DELAY{500};
inline constexpr std::chrono::milliseconds SWITCH_DELAY{800};
inline constexpr std::chrono::milliseconds SHUTDOWN_GRACE{500};
// How often the shown interface's server is looked at, and the event that
// tells the interface's page it has ended.
inline constexpr std::chrono::milliseconds SERVER_WATCH_PERIOD{500};
inline constexpr const char* SERVER_GONE_EVENT = "server-gone";

// The server executable's file name for this build target, and the older
// name that packages may still ship.
const std::string& server_executable_name();
const std::string& legacy_server_executable_name();

}  // namespace quarvel::server
