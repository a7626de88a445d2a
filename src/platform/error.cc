/*
 * Describes an error code with the system's text or its category's, number included.
 */
#include "platform/error.h"

namespace quarvel::platform {

std::string system_error_text(std::error_code code) {
  if (code.category() == std::system_category()) return system_error_text(code.value());
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace quarvel::platform
