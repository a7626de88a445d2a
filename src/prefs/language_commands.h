#pragma once

// The page commands that read and change the saved interface language, and
// the relaunch that makes a new language take effect.

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "prefs/config.h"

namespace quarvel::prefs {

// The preference store as the commands use it; the defaults are the real one.
struct LanguageStore {
  std::function<AppConfig()> load = [] { return load_config(); };
  std::function<Result<void>(const AppConfig&)> save = [](const AppConfig& config) {
    return save_config(config);
  };
};

// The saved code, after a full load (which may rewrite the stores).
std::string get_app_language(const LanguageStore& store);

// Saves `language` unchecked; answers it, or the save's error text.
Result<std::string> set_app_language(const LanguageStore& store, const std::string& language);

// How the relaunch starts the new instance and ends this one.
struct RelaunchOps {
  std::function<Result<void>(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment, const std::string& message)>
      spawn;
  std::function<void(int status)> exit;
};
RelaunchOps default_relaunch_ops();

// What the relaunch passes privately to the new instance (the running
// server it takes over), as application state; "" for nothing.
struct RelaunchHandover {
  std::function<std::string()> message;
};

// Starts the shell again from `executable` with `args` and `environment`
// ("NAME=value" entries: the one this shell was started with), passing it
// `message` privately, and ends this process with status 0, even when the
// start failed. Returns only when `ops.exit` does.
void relaunch_app(const std::string& executable, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& message,
                  const RelaunchOps& ops);

}  // namespace quarvel::prefs
