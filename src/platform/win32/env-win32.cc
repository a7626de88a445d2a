/*
 * Reads the environment through the wide calls and hands it out as narrow strings: one value by
 * name, in a buffer that grows until it fits, or the whole block as a list.
 */
#include <windows.h>

#include <cwchar>

#include "platform/env.h"
#include "platform/win32/wide.h"

namespace quarvel::platform {

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wide_name = win32::wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // An empty value also answers 0: only the error code tells it from unset.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                           static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the length leaves out the NUL, otherwise it counts it: a 300-character value
    // answers 301, then 300. The value may grow in between, hence the loop.
    if (length < value.size()) {
      value.resize(length);
      return win32::narrow_exact(value);
    }
    value.resize(length);  // the size asked for, NUL included
  }
}

Environment current_environment() {
  Environment entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      entries.push_back(win32::narrow(entry));
    }
    FreeEnvironmentStringsW(block);
  }
  return entries;
}

}  // namespace quarvel::platform
