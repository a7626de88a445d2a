/*
 * Startup runs here in a fixed order: the preferences are loaded and their language logged, the
 * handler table is filled, the backend builds the application, and the event loop starts only if
 * that build succeeded. Later events come back through the handlers, which pass them on to the
 * command, menu and server code.
 */
#include "app/lifecycle.h"

#include "base/log.h"
#include "commands/handler.h"
#include "menu/build.h"
#include "menu/dispatch.h"
#include "prefs/config.h"
#include "server/launch_context.h"
#include "server/services.h"
#include "server/shutdown.h"

namespace quarvel::app {

int run_shell(shell::Backend& backend, const shell::Settings& settings,
              const SetupServices& services) {
  prefs::AppConfig config = services.load_preferences();
  log_line("[Startup] Language: " + config.language);

  shell::Handlers handlers;
  handlers.menu = menu::build_menu(config.language);
  handlers.on_command = [](shell::App& app, shell::Invocation call) {
    commands::handle_command(app, std::move(call));
  };
  handlers.on_menu_choice = [](shell::Window& window, const std::string& id) {
    menu::handle_menu_choice(window, id);
  };
  // Captured by value, so the handler keeps its own copy of the services wherever the backend
  // stores it.
  handlers.setup = [services](shell::App& app) { return run_setup(app, services); };
  handlers.on_window_event = handle_window_event;
  handlers.remote_trusted = [](shell::App& app) {
    // With no slot registered the answer is false, before anything is dereferenced.
    auto slot = app.state<server::ServerProcessSlot>();
    return slot && server::server_trusted(*slot);
  };

  auto built = backend.build(std::move(handlers), settings);
  if (!built) {
    log_error_line("error while running Quarvel application: " + built.error());
    return 1;
  }
  return backend.run();
}

void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  if (window.label() == "main") server::close_requested(app, server::default_services());
  if (window.label() == "splashscreen") server::splash_closed(app);
}

}  // namespace quarvel::app
