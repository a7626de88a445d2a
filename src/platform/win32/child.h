#pragma once

// Process creation shared by the Windows implementations. Internal.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/env.h"

namespace quarvel::platform::win32 {

// Appends `arg` to a command line so that CommandLineToArgvW (and the C
// runtime's parser) read it back exactly; a space goes first unless the
// line is empty.
void append_argument(std::wstring& line, std::wstring_view arg);

// An environment block for CreateProcessW: the UTF-8 entries in UTF-16,
// sorted by name without regard to letter case as the system keeps them.
std::wstring environment_block(const Environment& environment);

struct ChildStart {
  std::wstring program;       // full path: no search
  std::wstring command_line;  // argument 0 included
  DWORD flags = 0;
  const wchar_t* environment = nullptr;  // a UTF-16 block, or null for ours
  const wchar_t* folder = nullptr;       // null for ours
  // The child's standard input, output and error; null leaves one unset.
  HANDLE standard[3] = {nullptr, nullptr, nullptr};
  // One more inheritable handle that the child alone inherits, or null.
  HANDLE inherited = nullptr;
};

// Creates the process. Only the three standard handles and `inherited` are
// inherited, never another inheritable handle of ours. The error is the system's description.
Result<PROCESS_INFORMATION> create_child(const ChildStart& start);

// This process's own standard handles, to pass on.
void own_standard_handles(HANDLE (&standard)[3]);

}  // namespace quarvel::platform::win32
