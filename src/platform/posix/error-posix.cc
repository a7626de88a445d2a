#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace quarvel::platform {

int last_error() { return errno; }

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may not be in `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quarvel::platform
