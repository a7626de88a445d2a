#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace quarvel::prefs {

struct AppConfig {
  std::string language;
};

// Reads the stores again at every call; never fails (at worst "fr").
AppConfig load_config();
Result<void> save_config(const AppConfig& config);
std::filesystem::path config_file_path();

}  // namespace quarvel::prefs
