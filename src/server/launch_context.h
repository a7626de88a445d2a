#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports.h"
#include "platform/process.h"
#include "shell/shell.h"

namespace quarvel::server {

// The running analysis server, shared by the launcher thread (which stores
// it) and the close handler (which takes it out and stops it).
struct ServerProcessSlot {
  std::mutex mutex;
  std::optional<platform::Process> process;
  std::string token;  // the server's, for a relaunch to hand it over
  // Set by the close handler: a server the launcher starts or takes over
  // from then on is stopped by the launcher, never left behind.
  bool closed = false;
  // Set once the server that answered was proven to be this one; the
  // holds keep the loopback addresses it does not listen on from others.
  bool verified = false;
  std::vector<platform::PortHold> holds;
  // The start failed (the splash says why), and the splash was closed:
  // once both hold, the hidden main window is all that is left.
  bool start_failed = false;
  bool splash_closed = false;
};

// Whether the slot holds a proven server that still runs: the remote origin
// is trusted only then.
bool server_trusted(ServerProcessSlot& slot);

// A running server passed from a shell to the one it relaunches.
struct Handover {
  int pid = 0;
  std::string token;
  bool operator==(const Handover&) const = default;
};
std::string handover_message(const Handover& handover);
std::optional<Handover> parse_handover(std::string_view message);
// The message for a relaunch: the slot's proven, running server, or "".
std::string relaunch_message(ServerProcessSlot& slot);

// Everything the launcher thread needs; it owns this for its whole life.
struct LaunchContext {
  shell::WindowPtr splash;
  shell::WindowPtr main;
  std::string language;
  std::string token;
  std::shared_ptr<ServerProcessSlot> process_slot;
  // The shell's own environment, as it was started: the server's, plus the token.
  std::vector<std::string> environment;
  // Given by the shell we were relaunched from: its server, to go on with.
  std::optional<Handover> handover;
};

}  // namespace quarvel::server
