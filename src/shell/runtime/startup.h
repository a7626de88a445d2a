#pragma once

// What a backend reads at the process's start, before anything changes its
// environment.

#include <string>
#include <vector>

#include "shell/shell.h"

namespace quarvel::shell::runtime {

// The start-up record: the environment as it is now, the executable's
// canonical path, and `args` (without the program name). Taken first thing:
// the web engine's settings and the toolkit's start change the environment.
StartupRecord record_startup(std::vector<std::string> args);

struct BackendOptions {
  // Driven by a WebDriver session; the shell's windows are automation views.
  bool automation = false;
};

// The one argument the shell reads: --automation, anywhere on the line.
// The arguments themselves are kept for the relaunch (shell/automation.h).
BackendOptions read_backend_options(const std::vector<std::string>& args);

}  // namespace quarvel::shell::runtime
