#pragma once

// The page commands that read and change the saved interface language (the
// relaunch that makes a new one take effect is the server's: it hands the
// running server over, server/relaunch.h).

#include <functional>
#include <string>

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

}  // namespace quarvel::prefs
