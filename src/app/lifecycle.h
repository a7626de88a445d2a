#pragma once

#include "app/setup.h"
#include "shell/shell.h"

namespace quarvel::app {

// The shell's start-up and run: loads the preferences, builds the menu,
// registers the handlers, builds the application and runs its event loop.
// Returns the process exit status.
int run_shell(shell::Backend& backend, const shell::Settings& settings,
              const SetupServices& services);

// The window-event handler: a close request of the main window stops the
// analysis server before the window closes (the close goes ahead); the
// splash's, after a failed start, closes the main window too. Other events
// are left alone.
void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event);

}  // namespace quarvel::app
