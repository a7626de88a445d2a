#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/token.h"
#include "prefs/config.h"
#include "server/launch_context.h"
#include "shell/shell.h"

namespace quarvel::app {

// What the start-up and the setup hook reach outside the window shell; the
// real program passes the operating system's generator, a detached thread
// and the preference store.
struct SetupServices {
  RandomSource random;
  // Starts the launcher thread; false when the system refuses a new thread.
  std::function<bool(server::LaunchContext)> start_launcher;
  std::function<prefs::AppConfig()> load_preferences;
  // What the shell we were relaunched from passed us: its running server.
  std::optional<std::string> inherited_message;
};

SetupServices default_setup_services();

shell::WindowDescription splash_window_description();

// The setup hook: opens the splash window, registers the server slot, makes
// the token and starts the launcher thread.
Result<void> run_setup(shell::App& app, const SetupServices& services);

}  // namespace quarvel::app
