#include "server/shutdown.h"

#include "server/contract.h"
#include "server/launch_context.h"

namespace quarvel::server {

void close_requested(shell::App& app, const ServerServices& services) {
  services.log("[App] Fermeture demandée - arrêt du backend...");

  auto slot = app.state<ServerProcessSlot>();
  if (!slot) return;
  // Held for the whole stop, so the slot is never seen half-stopped.
  std::lock_guard lock(slot->mutex);
  slot->closed = true;
  if (!slot->process) return;
  platform::Process process = std::move(*slot->process);
  slot->process.reset();
  stop_server(std::move(process), services);
}

void stop_server(platform::Process process, const ServerServices& services) {
  services.http.post(SHUTDOWN_PATH);
  services.sleep(SHUTDOWN_GRACE);
  services.force_end(process);
  services.wait_for_exit(process);
  services.end_by_image_name(server_executable_name());
  services.end_by_image_name(legacy_server_executable_name());
  services.log("[App] Backend arrêté");
}

}  // namespace quarvel::server
