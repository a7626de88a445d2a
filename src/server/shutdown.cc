#include "server/shutdown.h"

#include "server/contract.h"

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

namespace {

// Marks one of the two under the slot's lock; whether both hold now, for
// the first time, and the close handler has not run yet.
bool both_now(ServerProcessSlot& slot, bool ServerProcessSlot::*mark) {
  std::lock_guard lock(slot.mutex);
  bool before = slot.start_failed && slot.splash_closed;
  slot.*mark = true;
  return !before && slot.start_failed && slot.splash_closed && !slot.closed;
}

}  // namespace

void start_failed(const LaunchContext& context) {
  if (!context.process_slot || !both_now(*context.process_slot, &ServerProcessSlot::start_failed)) return;
  if (context.main) context.main->close();
}

void splash_closed(shell::App& app) {
  auto slot = app.state<ServerProcessSlot>();
  if (!slot || !both_now(*slot, &ServerProcessSlot::splash_closed)) return;
  // Not under the slot's lock: on this thread the close handler runs at once.
  if (auto main = app.window("main")) main->close();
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
