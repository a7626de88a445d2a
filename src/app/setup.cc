/*
 * The setup hook prepares all that the launcher needs, then hands it over in one context: both
 * windows, the language, a new token, the server slot and any server passed on by a relaunch. Each
 * failure is returned as an error, and the launcher is started last, so it does not run when a
 * window is missing.
 */
#include "app/setup.h"

#include <system_error>
#include <thread>

#include "app/splash_frame.h"
#include "base/log.h"
#include "pages/pages.h"
#include "platform/random.h"
#include "prefs/config.h"
#include "server/launcher.h"

namespace quarvel::app {

shell::WindowDescription splash_window_description() {
  shell::WindowDescription splash;
  splash.label = "splashscreen";
  splash.page = "splash.html";
  splash.title = "Quarvel";
  splash.width = 500;
  splash.height = 350;
  splash.resizable = false;
  splash.decorations = false;
  splash.transparent = true;
  splash.always_on_top = true;
  splash.application_menu = false;
  // The page's look from the window's first frame, while its web process
  // starts. Without it the window still works, only blank for that moment.
  if (auto frame = splash_first_frame(pages::page_facts("/splash.html"))) splash.first_frame = std::move(*frame);
  return splash;
}

SetupServices default_setup_services() {
  return {
      platform::secure_random,
      [](server::LaunchContext context) {
        // std::thread reports a refused thread by throwing; turning that into false lets run_setup
        // return an ordinary error.
        try {
          // The thread is detached, so the context is moved into it; mutable lets it be moved on
          // to run_launcher instead of copied.
          std::thread([context = std::move(context)]() mutable {
            server::run_launcher(std::move(context));
          }).detach();
          return true;
        } catch (const std::system_error&) {
          return false;
        }
      },
      [] { return prefs::load_config(); },
      std::nullopt,
  };
}

Result<void> run_setup(shell::App& app, const SetupServices& services) {
  auto splash = app.create_window(splash_window_description());
  if (!splash) return Error{splash.error()};

  auto main = app.window("main");
  if (!main) return Error{"the main window is missing"};

  // Shared between the application state and the launcher's context, so both refer to one slot; it
  // is registered before the launcher can start.
  auto slot = std::make_shared<server::ServerProcessSlot>();
  app.manage(slot);

  std::string token = make_security_token(services.random);
  log_line("[Security] Token de securite genere");

  std::string language = services.load_preferences().language;

  server::LaunchContext context{*splash, main, std::move(language), std::move(token), slot,
                                app.startup_record().environment, std::nullopt};
  if (services.inherited_message) context.handover = server::parse_handover(*services.inherited_message);
  if (!services.start_launcher(std::move(context))) {
    return Error{"the launcher thread could not be started"};
  }
  return {};
}

}  // namespace quarvel::app
