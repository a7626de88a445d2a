#include <windows.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/win32/child.h"
#include "platform/win32/wide.h"

namespace quarvel::platform {
namespace {

// Whether an entry "NAME=value" sets `name`, in any letter case, as the
// system compares variable names.
bool sets_variable(std::string_view entry, std::string_view name) {
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  std::wstring a = win32::wide(entry.substr(0, name.size())), b = win32::wide(name);
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

void Process::release() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

Result<Process> start_process(const std::filesystem::path& program,
                              const std::filesystem::path& working_folder,
                              const Environment& environment, const std::string& variable,
                              const std::string& value) {
  std::error_code error;
  std::filesystem::path absolute_program = std::filesystem::absolute(program, error);
  if (error) return Error{system_error_text(error)};

  win32::ChildStart start;
  start.program = absolute_program.native();
  win32::append_argument(start.command_line, start.program);
  // No console window, even for a console program.
  start.flags = CREATE_NO_WINDOW;
  Environment entries;
  for (const std::string& entry : environment) {
    if (!sets_variable(entry, variable)) entries.push_back(entry);
  }
  entries.push_back(variable + "=" + value);
  std::wstring block = win32::environment_block(entries);
  start.environment = block.c_str();
  start.folder = working_folder.c_str();
  win32::own_standard_handles(start.standard);

  auto created = win32::create_child(start);
  if (!created) return Error{created.error()};
  CloseHandle(created->hThread);
  return Process(static_cast<int>(created->dwProcessId), created->hProcess);
}

Result<void> force_end(const Process& process) {
  if (process.native_handle() == nullptr) return Error{system_error_text(ERROR_INVALID_HANDLE)};
  if (TerminateProcess(process.native_handle(), 1)) return {};
  // What the system answers for a process that is ending or has ended.
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED) return {};
  return Error{system_error_text(static_cast<int>(code))};
}

Result<void> wait_for_exit(const Process& process) {
  if (process.native_handle() == nullptr) return Error{system_error_text(ERROR_INVALID_HANDLE)};
  if (WaitForSingleObject(process.native_handle(), INFINITE) == WAIT_OBJECT_0) return {};
  return Error{system_error_text(last_error())};
}

void end_processes_by_image_name(const std::string& image_name) {
  if (image_name.empty()) return;
  // The system's own taskkill, not one that the current folder may hold.
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;

  // Input empty, output and errors discarded.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return;

  win32::ChildStart start;
  start.program = std::wstring(system, length) + L"\\taskkill.exe";
  for (std::wstring_view arg : {std::wstring_view(L"taskkill"), std::wstring_view(L"/F"),
                                std::wstring_view(L"/IM")}) {
    win32::append_argument(start.command_line, arg);
  }
  win32::append_argument(start.command_line, win32::wide(image_name));
  start.flags = CREATE_NO_WINDOW;
  start.standard[0] = start.standard[1] = start.standard[2] = nul;

  if (auto created = win32::create_child(start)) {
    CloseHandle(created->hThread);
    WaitForSingleObject(created->hProcess, INFINITE);
    CloseHandle(created->hProcess);
  }
  CloseHandle(nul);
}

}  // namespace quarvel::platform
