#include <cstdlib>

#include "base/utf8.h"
#include "platform/env.h"

namespace quarvel::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace quarvel::platform
