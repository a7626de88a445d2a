#pragma once

#include <string>
#include <system_error>

namespace quarvel::platform {

// The error code of the last failed system call (errno, GetLastError).
int last_error();

// "<system message> (os error N)", for a code of the system's own kind
// (errno, a Windows error code).
std::string system_error_text(int code);

// The same for an error code of any category: the system's own codes are
// described by the system; others (the C library's errno values, which the
// standard library reports on Windows too) by their category.
std::string system_error_text(std::error_code code);

}  // namespace quarvel::platform
