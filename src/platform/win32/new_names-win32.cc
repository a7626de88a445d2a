/*
 * Claims a name only if nothing has it yet, by creating an empty file or moving an existing one
 * there. The system's own refusal decides, with no check beforehand, and a taken name comes back
 * as false, not as an Error.
 */
#include <windows.h>

#include "platform/error.h"
#include "platform/new_names.h"

namespace quarvel::platform {
namespace {

// CreateFileW with CREATE_NEW reports the first code, MoveFileExW the second.
bool taken(DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

}  // namespace

Result<bool> create_new_file(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (taken(code)) return false;
    return Error{system_error_text(static_cast<int>(code))};
  }
  CloseHandle(file);
  return true;
}

Result<bool> move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move is refused when `to` exists.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  DWORD code = GetLastError();
  if (taken(code)) return false;
  return Error{system_error_text(static_cast<int>(code))};
}

}  // namespace quarvel::platform
