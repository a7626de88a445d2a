#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/process_info.h"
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


// Another process's environment block, read from its memory: its process
// parameters, found through its process environment block, point to it.
// The offsets are those of 64-bit Windows, stable since Vista.
std::optional<std::wstring> environment_of(HANDLE process) {
  using QueryInformation = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (query == nullptr) return std::nullopt;
  struct {
    LONG_PTR exit_status;
    std::uintptr_t peb;
    ULONG_PTR affinity, priority, pid, parent;
  } basic{};
  if (query(process, 0 /* ProcessBasicInformation */, &basic, sizeof basic, nullptr) < 0 || basic.peb == 0) {
    return std::nullopt;
  }
  auto read = [process](std::uintptr_t address, void* into, SIZE_T size) {
    SIZE_T got = 0;
    return ReadProcessMemory(process, reinterpret_cast<const void*>(address), into, size, &got) && got == size;
  };
  constexpr std::uintptr_t kParametersInPeb = 0x20, kEnvironment = 0x80, kEnvironmentSize = 0x3F0;
  constexpr SIZE_T kMaxEnvironment = 1 << 20;
  std::uintptr_t parameters = 0, environment = 0;
  SIZE_T size = 0;
  if (!read(basic.peb + kParametersInPeb, &parameters, sizeof parameters) || parameters == 0 ||
      !read(parameters + kEnvironment, &environment, sizeof environment) || environment == 0) {
    return std::nullopt;
  }
  if (!read(parameters + kEnvironmentSize, &size, sizeof size) || size == 0 || size > kMaxEnvironment) {
    size = 0;
  }
  std::wstring block;
  if (size != 0) {
    block.resize(size / sizeof(wchar_t));
    if (!read(environment, block.data(), block.size() * sizeof(wchar_t))) return std::nullopt;
    return block;
  }
  // Where the size is not kept: page by page until the block's end.
  constexpr SIZE_T kPage = 4096;
  std::uintptr_t at = environment;
  while (block.size() * sizeof(wchar_t) < kMaxEnvironment) {
    SIZE_T chunk = kPage - (at % kPage);
    std::wstring part(chunk / sizeof(wchar_t), L'\0');
    if (!read(at, part.data(), part.size() * sizeof(wchar_t))) return std::nullopt;
    block += part;
    at += part.size() * sizeof(wchar_t);
    if (block.find(std::wstring(2, L'\0')) != std::wstring::npos) return block;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The process's own handle, or, for a process known by its id alone (a
// stale server found on the port), one opened for the call and closed after.
class Access {
 public:
  Access(const Process& process, DWORD rights) {
    if (process.handle() != Process::kNoHandle) {
      handle_ = reinterpret_cast<HANDLE>(process.handle());
    } else if (process.pid() > 0) {
      handle_ = opened_ = OpenProcess(rights, FALSE, static_cast<DWORD>(process.pid()));
    }
  }
  ~Access() {
    if (opened_ != nullptr) CloseHandle(opened_);
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
  HANDLE opened_ = nullptr;
};

}  // namespace

void Process::release() {
  if (handle_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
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
  return Process(static_cast<int>(created->dwProcessId),
                 reinterpret_cast<Process::NativeHandle>(created->hProcess));
}

Result<void> force_end(const Process& process) {
  Access access(process, PROCESS_TERMINATE);
  if (access.get() == nullptr) {
    // A process known by its id that has gone counts as ended.
    if (process.pid() > 0 && GetLastError() == ERROR_INVALID_PARAMETER) return {};
    return Error{system_error_text(ERROR_INVALID_HANDLE)};
  }
  if (TerminateProcess(access.get(), 1)) return {};
  // What the system answers for a process that is ending or has ended.
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED) return {};
  return Error{system_error_text(static_cast<int>(code))};
}

Result<void> wait_for_exit(const Process& process) {
  Access access(process, SYNCHRONIZE);
  if (access.get() == nullptr) return Error{system_error_text(ERROR_INVALID_HANDLE)};
  if (WaitForSingleObject(access.get(), INFINITE) == WAIT_OBJECT_0) return {};
  return Error{system_error_text(last_error())};
}

bool is_running(const Process& process) {
  Access access(process, SYNCHRONIZE);
  return access.get() != nullptr && WaitForSingleObject(access.get(), 0) == WAIT_TIMEOUT;
}

Result<Process> adopt_process(int pid, const std::string& variable, const std::string& value) {
  if (pid <= 0) return Error{system_error_text(ERROR_INVALID_PARAMETER)};
  // Held first: whatever is read below is then about this very process.
  HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION |
                                  PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                              FALSE, static_cast<DWORD>(pid));
  if (handle == nullptr) return Error{system_error_text(last_error())};
  Process process(pid, reinterpret_cast<Process::NativeHandle>(handle));
  // The handle held keeps the id from going to another process meanwhile.
  if (!owned_by_current_user(pid)) return Error{system_error_text(ERROR_ACCESS_DENIED)};
  auto environment = environment_of(handle);
  if (!environment) return Error{system_error_text(last_error())};
  bool found = false;
  for (size_t start = 0; start < environment->size() && !found;) {
    size_t end = environment->find(L'\0', start);
    if (end == std::wstring::npos) end = environment->size();
    if (end == start) break;  // the block's end
    std::string entry = win32::narrow(std::wstring_view(*environment).substr(start, end - start));
    found = sets_variable(entry, variable) && std::string_view(entry).substr(variable.size() + 1) == value;
    start = end + 1;
  }
  if (!found) return Error{"the process does not carry the expected " + variable};
  if (!is_running(process)) return Error{system_error_text(ERROR_INVALID_PARAMETER)};
  return process;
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
