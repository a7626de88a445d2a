#pragma once

#include "app/setup.h"
#include "shell/shell.h"

namespace quarvel::app {

// The shell's start-up and run: loads the preferences, builds the menu,
// registers the handlers, builds the application and runs its event loop.
// Returns the process exit status.
int run_shell(shell::Backend& backend, const shell::Settings& settings,
              const SetupServices& services);

}  // namespace quarvel::app
