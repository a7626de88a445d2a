#include "server/relaunch.h"

#include <cstdlib>

#include "base/log.h"
#include "platform/detached.h"
#include "server/launch_context.h"
#include "shell/automation.h"

namespace quarvel::server {

RelaunchOps default_relaunch_ops() {
  RelaunchOps ops;
  ops.spawn = platform::spawn_detached;
  // At once: no atexit handlers or static destructors while the UI thread's
  // toolkit and the launcher thread are still live.
  ops.exit = [](int status) { std::_Exit(status); };
  return ops;
}

void relaunch_app(const std::string& executable, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& message,
                  const RelaunchOps& ops) {
  log_line("[Command] relaunch_app");
  // A failed start is not reported: the process ends regardless.
  if (!executable.empty()) ops.spawn(executable, args, environment, message);
  flush_log();
  ops.exit(0);
}

void relaunch_shell(shell::App& app, const RelaunchOps& ops) {
  // Under a driver, the new shell is started undriven.
  shell::StartupRecord record = shell::relaunch_record(app.startup_record());
  auto slot = app.state<ServerProcessSlot>();
  relaunch_app(record.executable, record.args, record.environment, slot ? relaunch_message(*slot) : "", ops);
}

}  // namespace quarvel::server
