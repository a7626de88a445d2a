#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/registry.h"

namespace quarvel::prefs {

struct AppConfig {
  std::string language;
};

// The registry mirror: this value under this key of the per-user registry.
inline constexpr std::string_view kRegistryKey = "Software\\Quarvel";
inline constexpr std::string_view kRegistryValue = "Language";

// What the store reads from and writes to besides the files themselves.
struct ConfigEnv {
  platform::UserRegistry& registry;
  std::function<std::optional<std::string>(const std::string&)> get_env;
  std::function<std::optional<std::filesystem::path>()> current_exe;
  std::function<void(std::string_view)> log;
};

// Reads the stores again at every call; never fails (at worst "fr"). May
// rewrite the user file and the registry mirror on the way.
AppConfig load_config();
AppConfig load_config(const ConfigEnv& env);

// Writes the user file, then the registry mirror (whose failure is ignored).
Result<void> save_config(const AppConfig& config);
Result<void> save_config(const AppConfig& config, const ConfigEnv& env);

// <per-user base folder>/Quarvel/config.json; never fails.
std::filesystem::path config_file_path();
std::filesystem::path config_file_path(
    const std::function<std::optional<std::string>(const std::string&)>& get_env);

}  // namespace quarvel::prefs
