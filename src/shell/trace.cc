/*
 * Passes prefixed text to the error log if the variable, even an empty one, was set at the first
 * call.
 */
#include "shell/trace.h"

#include <cstdlib>
#include <string>

#include "base/log.h"

namespace quarvel::shell {

void trace(std::string_view text) {
  static const bool enabled = std::getenv("QUARVEL_SHELL_TRACE") != nullptr;
  if (enabled) log_error_line("[shell] " + std::string(text));
}

}  // namespace quarvel::shell
