/*
 * Gathers the facts of the process's start and reads the backend's options from the arguments. The
 * record holds the environment as of the call, so it matters when that is made.
 */
#include "shell/runtime/startup.h"

#include "platform/env.h"
#include "platform/exe.h"
#include "platform/files.h"
#include "shell/automation.h"

namespace quarvel::shell::runtime {

StartupRecord record_startup(std::vector<std::string> args) {
  StartupRecord record;
  record.environment = platform::current_environment();
  // A failed lookup is no error.
  if (auto exe = platform::current_exe()) record.executable = platform::path_to_utf8(*exe);
  record.args = std::move(args);
  return record;
}

BackendOptions read_backend_options(const std::vector<std::string>& args) {
  BackendOptions options;
  options.automation = automation_asked(args);
  return options;
}

}  // namespace quarvel::shell::runtime
