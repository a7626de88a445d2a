/*
 * Looks up single variables or copies the whole environment of this process.
 */
#include <cstdlib>

#include "base/utf8.h"
#include "platform/env.h"

extern char** environ;

namespace quarvel::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Entries are copied unchecked, so values that get_env() refuses as invalid UTF-8 still appear
// here.
Environment current_environment() {
  Environment entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace quarvel::platform
