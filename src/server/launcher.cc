#include "server/launcher.h"

#include "server/contract.h"
#include "server/identity.h"
#include "server/locator.h"
#include "server/shutdown.h"

namespace quarvel::server {
namespace {

const std::string TIMEOUT_TEXT = "Le serveur n'a pas pu démarrer dans le temps imparti";

void status(const LaunchContext& context, const std::string& text) {
  send_startup_event(context, "loading-status", text);
}

// Always false: the start is over, without the interface.
bool launch_failed(const LaunchContext& context, const std::string& error,
                   const ServerServices& services) {
  send_startup_event(context, "loading-error", "Impossible de démarrer le serveur: " + error);
  services.log_error("Erreur au lancement de FastAPI: " + error);
  start_failed(context);
  return false;
}

// Why the last health request got no answer, when that says something the
// time-out does not.
std::optional<std::string> no_answer_cause(const platform::HttpOutcome& outcome) {
  if (outcome.status) return std::nullopt;
  switch (outcome.failure) {
    case platform::HttpFailure::Unresolved:
      return std::string("le nom ") + SERVER_HOST + " ne se résout pas";
    case platform::HttpFailure::Refused:
      return std::string("connexion refusée");
    case platform::HttpFailure::Other:
      break;
  }
  return std::nullopt;
}

// The server of the shell we were relaunched from, if it is still there and
// is the one it names.
std::optional<platform::Process> take_over(const Handover& handover, const std::filesystem::path& app,
                                           const ServerServices& services) {
  auto process = take_over_server(handover, app, services);
  if (!process) {
    services.log("[FastAPI] Serveur en cours non repris: " + process.error());
    return std::nullopt;
  }
  services.log("[FastAPI] Reprise du serveur en cours (processus " + std::to_string(handover.pid) + ")");
  return std::move(*process);
}

// Finds our server and makes the port free for it.
Result<ServerLocation> prepare(const std::filesystem::path& app, const ServerServices& services) {
  auto location = locate_server(app, services);
  if (!location) return Error{location.error()};
  if (auto cleared = clear_port(*location, services); !cleared) {
    services.log_error("[ERREUR] " + cleared.error());
    return Error{cleared.error()};
  }
  return location;
}

// That the ready answer came from our server; from then on the remote
// origin is trusted, as long as that server runs.
Result<void> prove(const LaunchContext& context, const ServerServices& services) {
  if (!context.process_slot) return {};
  std::lock_guard lock(context.process_slot->mutex);
  auto& slot = *context.process_slot;
  // Stopped meanwhile by the close handler: whatever answered is not ours.
  if (!slot.process) return Error{"Le serveur s'est arrêté"};
  auto holds = verify_server(*slot.process, services);
  if (!holds) return Error{holds.error()};
  slot.holds = std::move(*holds);
  slot.verified = true;
  return {};
}

}  // namespace

void send_startup_event(const LaunchContext& context, const std::string& event,
                        const std::string& text) {
  if (context.splash) context.splash->emit(event, text);
}

void run_launcher(LaunchContext context) {
  ServerServices services = default_services();
  if (run_launcher(context, services)) watch_server(context, services);
}

bool run_launcher(const LaunchContext& context, const ServerServices& services) {
  send_startup_event(context, "set-language", context.language);
  status(context, "Initialisation d'Quarvel...");
  status(context, "Démarrage du serveur...");

  std::filesystem::path app = app_folder(services.current_exe());
  services.log("[FastAPI] Repertoire application: " + quoted_path(app));
  services.log("[FastAPI] Mode PRODUCTION (release build)");

  std::string token = context.token;
  std::optional<platform::Process> taken;
  if (context.handover) {
    taken = take_over(*context.handover, app, services);
    if (taken) token = context.handover->token;
  }
  if (!taken) {
    auto location = prepare(app, services);
    if (!location) return launch_failed(context, location.error(), services);
    Result<void> launched;
    {
      // Started and stored under the slot's lock: a close request either
      // comes first, and nothing starts, or finds the server to stop.
      std::unique_lock<std::mutex> lock;
      if (context.process_slot) lock = std::unique_lock(context.process_slot->mutex);
      if (context.process_slot && context.process_slot->closed) return false;
      auto process = services.launch(*location, context.environment, token);
      if (!process) {
        launched = Error{process.error()};
      } else if (context.process_slot) {
        context.process_slot->process = std::move(*process);
        context.process_slot->token = token;
      }
    }
    if (!launched) return launch_failed(context, launched.error(), services);
  } else if (context.process_slot) {
    std::lock_guard lock(context.process_slot->mutex);
    // Closed while it was taken over: the close handler found nothing to stop.
    if (context.process_slot->closed) {
      stop_server(std::move(*taken), token, services);
      return false;
    }
    context.process_slot->process = std::move(*taken);
    context.process_slot->token = token;
  }

  if (wait_for_server(context, services) == Readiness::Ready) {
    if (auto proven = prove(context, services); !proven) {
      services.log_error("[ERREUR] " + proven.error());
      return launch_failed(context, proven.error(), services);
    }
    switch_to_interface(context, services);
    return true;
  }
  send_startup_event(context, "loading-error", TIMEOUT_TEXT);
  services.log_error("Erreur au démarrage du serveur: " + TIMEOUT_TEXT);
  start_failed(context);
  return false;
}

Readiness wait_for_server(const LaunchContext& context, const ServerServices& services) {
  const std::string total = std::to_string(MAX_HEALTH_ATTEMPTS);
  platform::HttpOutcome last;
  for (int attempt = 1; attempt <= MAX_HEALTH_ATTEMPTS; ++attempt) {
    status(context, "Démarrage du serveur... (" + std::to_string(attempt) + "/" + total + ")");
    last = services.http.get(HEALTH_PATH);
    if (last.status == 200) return Readiness::Ready;
    services.sleep(HEALTH_RETRY_DELAY);
  }
  // The time-out text says nothing of why; a machine on which the name
  // does not resolve (no /etc/hosts) looks the same as a slow server.
  if (auto cause = no_answer_cause(last)) {
    services.log(std::string("[FastAPI] Aucune réponse de ") + SERVER_ROOT + HEALTH_PATH + ": " + *cause);
  }
  return Readiness::TimedOut;
}

void watch_server(const LaunchContext& context, const ServerServices& services) {
  if (!context.process_slot) return;
  ServerProcessSlot& slot = *context.process_slot;
  int pid = 0;
  while (pid == 0) {
    services.sleep(SERVER_WATCH_PERIOD);
    std::lock_guard lock(slot.mutex);
    // Taken out by the close handler: that stop is the shell's own.
    if (slot.closed || !slot.process) return;
    if (!services.is_running(*slot.process)) pid = slot.process->pid();
  }
  // The server stays in the slot: the close handler still collects it.
  services.log_error("[ERREUR] Le serveur s'est arrêté (processus " + std::to_string(pid) + ")");
  // Closed before the page hears of it: what it loads then must not come
  // from whoever takes the port next.
  if (!context.main) return;
  context.main->close_remote_origin();
  context.main->emit(SERVER_GONE_EVENT, nullptr);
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
