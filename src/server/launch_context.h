#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shell/shell.h"

namespace quarvel::server {

// The running analysis server, shared by the launcher thread (which stores
// it) and the close handler (which takes it out and stops it).
struct ServerProcessSlot {
  std::mutex mutex;
  std::optional<platform::Process> process;
};

// Everything the launcher thread needs; it owns this for its whole life.
struct LaunchContext {
  shell::WindowPtr splash;
  shell::WindowPtr main;
  std::string language;
  std::string token;
  std::shared_ptr<ServerProcessSlot> process_slot;
  // The shell's own environment, as it was started: the server's, plus the token.
  std::vector<std::string> environment;
};

}  // namespace quarvel::server
