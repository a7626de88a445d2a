#pragma once

#include <string>

namespace quarvel::platform {

// The error code of the last failed system call (errno, GetLastError).
int last_error();

// "<system message> (os error N)".
std::string system_error_text(int code);

}  // namespace quarvel::platform
