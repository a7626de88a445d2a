#include "prefs/config.h"

#include <array>
#include <system_error>

#include "base/log.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/exe.h"
#include "platform/files.h"
#include "prefs/config_format.h"

namespace quarvel::prefs {
namespace fs = std::filesystem;
namespace {

using platform::path_from_utf8;

// The user file's folder must be the user's own: one that another user
// made (under a shared current folder, say) may hold their file or their
// link to a file of ours. The file itself is never followed through a link.
Result<void> own_folder_of(const fs::path& user_file) {
  return platform::check_own_folder(user_file.parent_path());
}

Result<void> write_user_file(const fs::path& path, std::string_view bytes) {
  if (auto owned = own_folder_of(path); !owned) return owned;
  return platform::write_file(path, bytes, platform::FinalLink::Refuse);
}

// Any file the machine can hold: a valid file is never thrown away for its size.
std::optional<AppConfig> read_config_file(const fs::path& path) {
  if (!own_folder_of(path)) return std::nullopt;
  Result<std::string> bytes = platform::read_file(path, platform::kNoReadLimit, platform::FinalLink::Refuse);
  if (!bytes) return std::nullopt;
  return parse_config(*bytes);
}

// The result holds a reference to the registry, which must outlive it; the callers below keep the
// owner in a local variable for the whole call.
ConfigEnv system_env(platform::UserRegistry& registry) {
  return ConfigEnv{registry, platform::get_env, platform::current_exe,
                   [](std::string_view line) { log_line(line); }};
}

// Step 4 of a load: the configuration packaged beside the executable.
std::optional<AppConfig> load_packaged(const ConfigEnv& env, const fs::path& user_file) {
  std::optional<fs::path> exe = env.current_exe();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  const fs::path folder = exe->parent_path();
  const std::array<fs::path, 4> candidates = {
      folder / "config.json",
      folder / "config" / "config.json",
      folder / "resources" / "config.json",
      folder / "resources" / "config" / "config.json",
  };
  const fs::path* chosen = nullptr;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::exists(candidate, error)) {
      chosen = &candidate;
      break;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  env.log("[Config] Config bundle trouvee: " + platform::path_to_utf8(*chosen));

  Result<std::string> bytes = platform::read_file(*chosen);
  if (!bytes) return std::nullopt;
  std::optional<AppConfig> config = parse_config(*bytes);
  if (!config) return std::nullopt;
  env.log("[Config] Premier lancement - config bundle (" + config->language + ")");

  // Seeding the user file is best effort: the packaged code is used either way.
  std::error_code ignored;
  fs::create_directories(user_file.parent_path(), ignored);
  (void)write_user_file(user_file, *bytes);
  return config;
}

}  // namespace

fs::path config_file_path(
    const std::function<std::optional<std::string>(const std::string&)>& get_env) {
  std::optional<fs::path> base;
  // The local folder wins when both variables are set.
  for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
    if (std::optional<std::string> value = get_env(name)) {
      base = path_from_utf8(*value);
      break;
    }
  }
#ifndef _WIN32
  // The freedesktop locations, where the Windows variables are normally unset.
  // Empty values count as unset there.
  if (!base) {
    std::optional<std::string> xdg = get_env("XDG_CONFIG_HOME");
    std::optional<std::string> home = get_env("HOME");
    if (xdg && !xdg->empty()) {
      base = path_from_utf8(*xdg);
    } else if (home && !home->empty()) {
      base = path_from_utf8(*home) / ".config";
    }
  }
#endif
  // Without a base, the path is relative to the current directory: ./Quarvel/config.json.
  return base.value_or(fs::path(".")) / "Quarvel" / "config.json";
}

fs::path config_file_path() { return config_file_path(platform::get_env); }

Result<void> save_config(const AppConfig& config, const ConfigEnv& env) {
  const fs::path path = config_file_path(env.get_env);

  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) {
    return Error{"Failed to create config directory: " + platform::system_error_text(error)};
  }

  Result<std::string> text = format_config(config);
  if (!text) return Error{text.error()};

  if (Result<void> written = write_user_file(path, *text); !written) {
    return Error{"Failed to write config: " + written.error()};
  }

  // The mirror is a convenience copy: losing it costs nothing the file does not hold.
  env.registry.write_string(kRegistryKey, kRegistryValue, config.language);

  env.log("[Config] Saved language: " + config.language);
  return {};
}

Result<void> save_config(const AppConfig& config) {
  std::unique_ptr<platform::UserRegistry> registry = platform::open_user_registry();
  return save_config(config, system_env(*registry));
}

AppConfig load_config(const ConfigEnv& env) {
  const fs::path path = config_file_path(env.get_env);

  if (std::optional<platform::RegistryValue> value =
          env.registry.read(kRegistryKey, kRegistryValue)) {
    // A value that is not a string, such as a DWORD, has no text, and the load goes on to the
    // file.
    if (std::optional<std::string> text = platform::registry_text(*value)) {
      AppConfig config{*text};
      env.log("[Config] Loaded from registry: language=" + config.language);
      // Brings the file in line with the registry: with "en" there and "fr" in the file, the file
      // becomes "en". A failed save does not matter to this load, which already has its language.
      save_config(config, env);
      return config;
    }
  }

  if (std::optional<AppConfig> config = read_config_file(path)) {
    env.log("[Config] Loaded language: " + config->language);
    return *config;
  }

  if (std::optional<AppConfig> config = load_packaged(env, path)) return *config;

  env.log("[Config] Aucun config.json, creation du defaut (fr)");
  AppConfig config{"fr"};
  // The result is ignored, so "fr" is returned even when nothing could be written.
  save_config(config, env);
  return config;
}

AppConfig load_config() {
  std::unique_ptr<platform::UserRegistry> registry = platform::open_user_registry();
  return load_config(system_env(*registry));
}

}  // namespace quarvel::prefs
