#include "server/identity.h"

#include <algorithm>
#include <fstream>

#include "server/contract.h"

namespace quarvel::server {
namespace {

namespace fs = std::filesystem;
using platform::Loopback;

constexpr Loopback kAddresses[] = {Loopback::V4, Loopback::V6};
const std::string kServerGone = "Le serveur s'est arrêté";
const std::string kNotOurServer = "the process does not run our server executable";
// A stale server's end, or a hold that only lingering connections or a
// shell on its way out keep from us: waited for in short steps, up to 5 s.
constexpr int kChecks = 50;
constexpr std::chrono::milliseconds kPause{100};

std::string port_held(std::optional<int> pid, const ServerServices& services) {
  std::string text = "Le port " + std::to_string(SERVER_PORT) + " est occupé par ";
  if (!pid) return text + "un autre programme";
  text += "le processus " + std::to_string(*pid);
  if (auto exe = services.executable_of(*pid)) text += " (" + exe->filename().string() + ")";
  return text;
}

void merge(platform::PortListeners& all, const platform::PortListeners& more) {
  for (int pid : more.pids) {
    if (std::find(all.pids.begin(), all.pids.end(), pid) == all.pids.end()) all.pids.push_back(pid);
  }
  all.unidentified = all.unidentified || more.unidentified;
}

// Every process holding the port on either address, listening there or
// bound there to listen later, and whether one could not be told.
platform::PortListeners all_holders(const ServerServices& services) {
  platform::PortListeners all;
  for (Loopback address : kAddresses) {
    merge(all, services.listeners(address));
    merge(all, services.bound(address));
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

// Whether process `pid` runs the file at `path` (by any path or name).
bool runs(int pid, const fs::path& path, const ServerServices& services) {
  auto running = services.process_file(pid);
  return running && running == services.file_identity(path);
}

// Whether a server is a running shell's own: started by a program that is
// our shell or a copy of it under its name, sharing our server's file.
bool serves_a_shell(int pid, const fs::path& self, const ServerServices& services) {
  auto parent = services.parent_of(pid);
  if (!parent || *parent <= 1) return false;
  if (runs(*parent, self, services)) return true;
  auto exe = services.executable_of(*parent);
  return exe && exe->filename() == self.filename();
}

// What the first line of a script names ("#!/usr/bin/python3 -u"): its
// interpreter and, as the system passes it, the rest of the line as one
// argument; nothing for a file that is no script.
std::optional<std::vector<std::string>> interpreter_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[256] = {};
  in.read(head, sizeof head);
  std::string line(head, static_cast<size_t>(in.gcount()));
  line = line.substr(0, line.find('\n'));
  if (!line.starts_with("#!")) return std::nullopt;
  const char* blanks = " \t\r";
  line.erase(0, 2);
  line.erase(0, line.find_first_not_of(blanks));
  line.erase(line.find_last_not_of(blanks) + 1);
  if (line.empty()) return std::nullopt;
  size_t cut = line.find_first_of(blanks);
  std::vector<std::string> interpreter{line.substr(0, cut)};
  if (cut != std::string::npos) interpreter.push_back(line.substr(line.find_first_not_of(blanks, cut)));
  return interpreter;
}

// Whether process `pid` runs `file`: the very file, or, for a script, the
// interpreter it names started on it as the system starts a script, with
// nothing more on its command line.
bool runs_program(int pid, const fs::path& file, const ServerServices& services) {
  auto running = services.process_file(pid);
  auto wanted = services.file_identity(file);
  if (!running || !wanted) return false;
  if (running == wanted) return true;
  auto interpreter = interpreter_of(file);
  if (!interpreter) return false;
  auto arguments = services.arguments_of(pid);
  if (!arguments || arguments->size() != interpreter->size() + 1 ||
      !std::equal(interpreter->begin(), interpreter->end(), arguments->begin())) {
    return false;
  }
  return services.file_identity(arguments->back()) == wanted &&
         services.file_identity(interpreter->front()) == running;
}

}  // namespace

bool runs_our_server(int pid, const fs::path& app, const ServerServices& services) {
  for (const ServerLocation& candidate : server_candidates(app)) {
    if (runs_program(pid, candidate.executable, services)) return true;
  }
  return false;
}

Result<platform::Process> take_over_server(const Handover& handover, const fs::path& app,
                                           const ServerServices& services) {
  auto process = services.adopt(handover.pid, handover.token);
  if (!process) return process;
  // Read while it is held and checked to run after: the file is this process's.
  if (!runs_our_server(handover.pid, app, services) || !services.is_running(*process)) {
    return Error{kNotOurServer};
  }
  return process;
}

Result<void> clear_port(const ServerLocation& location, const ServerServices& services) {
  auto holders = all_holders(services);
  if (holders.empty()) return {};
  if (holders.unidentified) return Error{port_held(std::nullopt, services)};

  // Unsure of ourselves, we cannot tell that no other shell of ours runs.
  auto self = services.current_exe();
  bool other_shell = !self || !services.processes_running(*self).empty();
  for (int pid : holders.pids) {
    bool stale = !other_shell && services.owned_by_us(pid) && runs(pid, location.executable, services) &&
                 !serves_a_shell(pid, *self, services);
    if (!stale) return Error{port_held(pid, services)};
  }
  for (int pid : holders.pids) {
    services.log("[FastAPI] Arrêt du serveur resté d'une session précédente (processus " +
                 std::to_string(pid) + ")");
    services.force_end(platform::Process(pid));
  }
  for (int check = 0; check < kChecks; ++check) {
    services.sleep(kPause);
    holders = all_holders(services);
    if (holders.empty()) return {};
  }
  return Error{holder_text(holders, services)};
}

Result<std::vector<platform::PortHold>> verify_server(const platform::Process& server,
                                                      const ServerServices& services) {
  if (!services.is_running(server)) {
    auto holders = all_holders(services);
    if (!holders.empty()) return Error{holder_text(holders, services)};
    return Error{kServerGone};
  }
  auto self = services.current_exe();
  std::vector<platform::PortHold> holds;
  bool serving = false;
  for (Loopback address : kAddresses) {
    for (int check = 0;; ++check) {
      platform::Hold hold = services.hold(address);
      if (hold.outcome == platform::HoldOutcome::Held) {
        holds.push_back(std::move(hold.hold));
        break;
      }
      if (hold.outcome == platform::HoldOutcome::Unavailable) break;
      auto listening = services.listeners(address);
      if (listening.unidentified) return Error{port_held(std::nullopt, services)};
      for (int pid : listening.pids) {
        if (!descends_from(pid, server.pid(), services)) return Error{port_held(pid, services)};
      }
      if (!listening.pids.empty()) {
        serving = true;
        break;
      }
      // Taken, and nobody listens: only our server, about to, may hold it.
      bool ours = false;
      auto bound = services.bound(address);
      for (int pid : bound.pids) {
        if (descends_from(pid, server.pid(), services)) {
          ours = true;
        } else if (!self || !runs(pid, *self, services)) {
          return Error{port_held(pid, services)};
        }
      }
      if (ours) break;
      // Only connections left by a server that closed there keep it from
      // us, for up to a minute: no program holds it now, and the address is
      // left unheld (only a program sharing addresses could bind there
      // meanwhile).
      if (bound.pids.empty() && !bound.unidentified && bound.lingering) break;
      // Held by a program we cannot tell, or by the shell that relaunched
      // us on its way out: it lets go in a moment, or it is a holder.
      if (check == kChecks) return Error{holder_text(bound, services)};
      services.sleep(kPause);
    }
  }
  // Alive but listening nowhere: the answer came from a server that left.
  if (!serving) return Error{kServerGone};
  return holds;
}

}  // namespace quarvel::server
