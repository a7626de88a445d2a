/*
 * Turns Windows error codes into readable text that also carries the number, with a fallback where
 * the system has no message.
 */
#include <windows.h>

#include "platform/error.h"
#include "platform/win32/wide.h"

namespace quarvel::platform {

// Call it before any other system call, which may overwrite the code.
int last_error() { return static_cast<int>(GetLastError()); }

std::string system_error_text(int code) {
  wchar_t* message = nullptr;
  // The system allocates the buffer, so the pointer's address goes in under a cast and LocalFree
  // must release it.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    // The system's messages end with a line break.
    while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' ||
                          message[length - 1] == L' ')) {
      --length;
    }
    text = win32::narrow(std::wstring_view(message, length));
  }
  if (message != nullptr) LocalFree(message);
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace quarvel::platform
