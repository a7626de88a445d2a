#include "prefs/config.h"

namespace quarvel::prefs {

AppConfig load_config() { return {"fr"}; }

Result<void> save_config(const AppConfig&) { return {}; }

std::filesystem::path config_file_path() { return "Quarvel/config.json"; }

}  // namespace quarvel::prefs
