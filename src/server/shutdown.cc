#include "server/shutdown.h"

#include <algorithm>
#include <future>
#include <system_error>

#include "server/contract.h"
#include "server/locator.h"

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
  stop_server(std::move(process), slot->token, services);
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

platform::OwnProcesses own_processes(const std::string& token, const ServerServices& services) {
  platform::OwnProcesses ours{{}, TOKEN_VARIABLE, token};
  for (const ServerLocation& candidate : server_candidates(app_folder(services.current_exe()))) {
    auto file = services.file_identity(candidate.executable);
    if (file && std::find(ours.files.begin(), ours.files.end(), *file) == ours.files.end()) {
      ours.files.push_back(*file);
    }
  }
  return ours;
}

void stop_server(platform::Process process, const std::string& token, const ServerServices& services) {
  services.http.post(SHUTDOWN_PATH);
  // What it started is looked for while it is given its moment: off the
  // close's way, and before its own end hands its children to another.
  auto see = [&] { return services.see_tree(process, token); };
  std::future<platform::ProcessTree> seeing;
  try {
    seeing = std::async(std::launch::async, see);
  } catch (const std::system_error&) {
    // No thread to spare: looked for once the moment is over.
  }
  services.sleep(SHUTDOWN_GRACE);
  services.end_tree(process, seeing.valid() ? seeing.get() : see());
  services.wait_for_exit(process);
  const platform::OwnProcesses ours = own_processes(token, services);
  // Both names, in their order, in one look at the processes.
  services.end_by_image_name({server_executable_name(), legacy_server_executable_name()}, ours);
  services.log("[App] Backend arrêté");
}

}  // namespace quarvel::server
