#include "prefs/language_commands.h"

#include <cstdlib>

#include "base/log.h"
#include "platform/detached.h"

namespace quarvel::prefs {

std::string get_app_language(const LanguageStore& store) { return store.load().language; }

Result<std::string> set_app_language(const LanguageStore& store, const std::string& language) {
  log_line("[Command] set_app_language: " + language);
  AppConfig config = store.load();
  config.language = language;
  auto saved = store.save(config);
  if (!saved) return Error{saved.error()};
  return language;
}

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

}  // namespace quarvel::prefs
