/*
 * Decides who holds the server's port by matching the listeners on both loopback addresses against
 * process ids, executables and parent chains, all read through the given services. clear_port
 * belongs before a start: it returns success only once no listener is left, ending stale servers
 * if it must. verify_server belongs after a ready answer and returns the holds, which the caller
 * has to keep for the addresses to stay taken. Nothing is remembered between calls.
 */
#include "server/identity.h"

#include <algorithm>

#include "server/contract.h"

namespace quarvel::server {
namespace {

using platform::Loopback;

constexpr Loopback kAddresses[] = {Loopback::V4, Loopback::V6};
const std::string kServerGone = "Le serveur s'est arrêté";
constexpr int kStaleStopChecks = 50;
constexpr std::chrono::milliseconds kStaleStopPause{100};

std::string port_held(std::optional<int> pid, const ServerServices& services) {
  std::string text = "Le port " + std::to_string(SERVER_PORT) + " est occupé par ";
  if (!pid) return text + "un autre programme";
  text += "le processus " + std::to_string(*pid);
  if (auto exe = services.executable_of(*pid)) text += " (" + exe->filename().string() + ")";
  return text;
}

// Every process listening on the port, and whether one could not be told.
platform::PortListeners all_listeners(const ServerServices& services) {
  platform::PortListeners all;
  for (Loopback address : kAddresses) {
    auto found = services.listeners(address);
    for (int pid : found.pids) {
      // A server listening on both addresses turns up in both lookups; listing it once means it is
      // also logged and ended once.
      if (std::find(all.pids.begin(), all.pids.end(), pid) == all.pids.end()) all.pids.push_back(pid);
    }
    all.unidentified = all.unidentified || found.unidentified;
  }
  return all;
}

std::string holder_text(const platform::PortListeners& holders, const ServerServices& services) {
  return port_held(holders.pids.empty() ? std::nullopt : std::optional(holders.pids.front()), services);
}

// The process itself counts as a descendant. With ancestor 4242, pid 5000 whose parent is 4242
// matches on the second pass; an unknown parent or a pid of 1 or less gives false.
bool descends_from(int pid, int ancestor, const ServerServices& services) {
  // Bounded: a parent chain read while processes come and go could loop.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    auto parent = services.parent_of(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return false;
}

}  // namespace

Result<void> clear_port(const ServerLocation& location, const ServerServices& services) {
  auto holders = all_listeners(services);
  if (holders.empty()) return {};
  if (holders.unidentified) return Error{port_held(std::nullopt, services)};

  std::error_code error;
  // If the path cannot be resolved, error is set and no holder counts as stale, so nothing is
  // ended.
  auto ours = std::filesystem::weakly_canonical(location.executable, error);
  auto self = services.current_exe();
  bool other_shell = self && !services.processes_running(*self).empty();
  // All holders are judged before the first one is ended, so a single foreign process leaves the
  // others running too.
  for (int pid : holders.pids) {
    bool stale = !error && !other_shell && services.owned_by_us(pid) && services.executable_of(pid) == ours;
    if (!stale) return Error{port_held(pid, services)};
  }
  for (int pid : holders.pids) {
    services.log("[FastAPI] Arrêt du serveur resté d'une session précédente (processus " +
                 std::to_string(pid) + ")");
    services.force_end(platform::Process(pid));
  }
  // Ending a process does not free the port at once, so the listeners are read again after each
  // pause, for up to 50 x 100 ms = 5 s.
  for (int check = 0; check < kStaleStopChecks; ++check) {
    services.sleep(kStaleStopPause);
    holders = all_listeners(services);
    if (holders.empty()) return {};
  }
  return Error{holder_text(holders, services)};
}

Result<std::vector<platform::PortHold>> verify_server(const platform::Process& server,
                                                      const ServerServices& services) {
  if (!services.is_running(server)) {
    auto holders = all_listeners(services);
    if (!holders.empty()) return Error{holder_text(holders, services)};
    return Error{kServerGone};
  }
  std::vector<platform::PortHold> holds;
  bool serving = false;
  for (Loopback address : kAddresses) {
    // An address we manage to hold has no other listener to examine. Only one already in use goes
    // on to the listener check below.
    platform::Hold hold = services.hold(address);
    if (hold.outcome == platform::HoldOutcome::Held) {
      holds.push_back(std::move(hold.hold));
      continue;
    }
    if (hold.outcome == platform::HoldOutcome::Unavailable) continue;
    auto listening = services.listeners(address);
    if (listening.unidentified) return Error{port_held(std::nullopt, services)};
    for (int pid : listening.pids) {
      // One foreign listener is enough to refuse, even when our own server listens beside it.
      if (!descends_from(pid, server.pid(), services)) return Error{port_held(pid, services)};
    }
    // Bound there but not listening (or closed connections lingering):
    // nobody takes connections there now.
    serving = serving || !listening.pids.empty();
  }
  // Alive but listening nowhere: the answer came from a server that left.
  if (!serving) return Error{kServerGone};
  return holds;
}

}  // namespace quarvel::server
