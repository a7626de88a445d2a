#include "server/launcher.h"

#include "server/contract.h"
#include "server/locator.h"

namespace quarvel::server {
namespace {

const std::string TIMEOUT_TEXT = "Le serveur n'a pas pu démarrer dans le temps imparti";

void status(const LaunchContext& context, const std::string& text) {
  send_startup_event(context, "loading-status", text);
}

}  // namespace

void send_startup_event(const LaunchContext& context, const std::string& event,
                        const std::string& text) {
  if (context.splash) context.splash->emit(event, text);
}

void run_launcher(LaunchContext context) { run_launcher(std::move(context), default_services()); }

void run_launcher(LaunchContext context, const ServerServices& services) {
  send_startup_event(context, "set-language", context.language);
  status(context, "Initialisation d'Quarvel...");
  status(context, "Démarrage du serveur...");

  std::filesystem::path app = app_folder(services.current_exe());
  services.log("[FastAPI] Repertoire application: " + quoted_path(app));
  services.log("[FastAPI] Mode PRODUCTION (release build)");

  auto location = locate_server(app, services);
  Result<platform::Process> process =
      location ? services.launch(*location, context.environment, context.token)
               : Result<platform::Process>(Error{location.error()});
  if (!process) {
    send_startup_event(context, "loading-error", "Impossible de démarrer le serveur: " + process.error());
    services.log_error("Erreur au lancement de FastAPI: " + process.error());
    return;
  }

  if (context.process_slot) {
    std::lock_guard lock(context.process_slot->mutex);
    context.process_slot->process = std::move(*process);
  }

  if (wait_for_server(context, services) == Readiness::Ready) {
    switch_to_interface(context, services);
    return;
  }
  send_startup_event(context, "loading-error", TIMEOUT_TEXT);
  services.log_error("Erreur au démarrage du serveur: " + TIMEOUT_TEXT);
}

Readiness wait_for_server(const LaunchContext& context, const ServerServices& services) {
  const std::string total = std::to_string(MAX_HEALTH_ATTEMPTS);
  for (int attempt = 1; attempt <= MAX_HEALTH_ATTEMPTS; ++attempt) {
    status(context, "Démarrage du serveur... (" + std::to_string(attempt) + "/" + total + ")");
    if (services.http.get(HEALTH_PATH) == 200) return Readiness::Ready;
    services.sleep(HEALTH_RETRY_DELAY);
  }
  return Readiness::TimedOut;
}

void switch_to_interface(const LaunchContext& context, const ServerServices& services) {
  status(context, "Serveur prêt !");
  status(context, "Chargement de l'interface...");
  // replace() leaves no history entry to step back to the placeholder.
  if (context.main) context.main->eval(std::string("window.location.replace('") + SERVER_ROOT + "')");
  services.sleep(SWITCH_DELAY);
  if (context.splash) context.splash->close();
  if (context.main) {
    context.main->show();
    context.main->set_focus();
  }
}

}  // namespace quarvel::server
