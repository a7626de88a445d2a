#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"
#include "server/services.h"

namespace quarvel::server {

enum class LaunchMode {
  Standalone,        // the target's name, in a server folder
  StandaloneLegacy,  // the older name, in a server folder
  OneFile,           // a single file in the app folder or its "binaries"
};

struct ServerLocation {
  std::filesystem::path executable;
  std::filesystem::path working_folder;
  LaunchMode mode;
};

// The path between double quotes, with backslashes, double quotes and
// characters that do not print written as escapes, as our log lines show it.
std::string quoted_path(const std::filesystem::path& path);

// The folder of the running executable, or "." when it is unknown.
std::filesystem::path app_folder(const std::optional<std::filesystem::path>& executable);

// Every place below the app folder where the server may be, in the order
// they are searched: both names in each server folder, then the single files.
std::vector<ServerLocation> server_candidates(const std::filesystem::path& app_folder);

// Finds the server executable below the app folder (the first of the
// candidates that exists), printing the lines of the mode chosen; the error
// is "Backend introuvable ...", also printed.
Result<ServerLocation> locate_server(const std::filesystem::path& app_folder,
                                     const ServerServices& services);

// Starts the server with `environment` plus the token.
Result<platform::Process> launch_server(const ServerLocation& location,
                                        const platform::Environment& environment,
                                        const std::string& token);

}  // namespace quarvel::server
