#pragma once

#include <string_view>

namespace quarvel::shell {

// The window shell's own diagnostics (windows made, pages loaded, calls
// refused) on standard error, when QUARVEL_SHELL_TRACE is set.
void trace(std::string_view text);

}  // namespace quarvel::shell
