#include "prefs/language_commands.h"

#include "base/log.h"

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

}  // namespace quarvel::prefs
