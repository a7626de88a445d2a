#pragma once

// The relaunch that makes a new language take effect: the shell started
// again as it was started, handed the running server, and this process
// ended at once.

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace quarvel::server {

// How the relaunch starts the new instance and ends this one.
struct RelaunchOps {
  std::function<Result<void>(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment, const std::string& message)>
      spawn;
  std::function<void(int status)> exit;
};
RelaunchOps default_relaunch_ops();

// Starts the shell again from `executable` with `args` and `environment`
// ("NAME=value" entries: the one this shell was started with), passing it
// `message` privately, and ends this process with status 0, even when the
// start failed. Returns only when `ops.exit` does.
void relaunch_app(const std::string& executable, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& message,
                  const RelaunchOps& ops);

// relaunch_app from the application's start-up record (a driven shell's
// without its driver: shell::relaunch_record), passing the new shell the
// proven, running server of its ServerProcessSlot, if any.
void relaunch_shell(shell::App& app, const RelaunchOps& ops);

}  // namespace quarvel::server
