#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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

// Whether an environment block sets `variable` (in any letter case) to `value`.
bool block_carries(const std::wstring& environment, const std::string& variable, const std::string& value) {
  for (size_t start = 0; start < environment.size();) {
    size_t end = environment.find(L'\0', start);
    if (end == std::wstring::npos) end = environment.size();
    if (end == start) break;  // the block's end
    std::string entry = win32::narrow(std::wstring_view(environment).substr(start, end - start));
    if (sets_variable(entry, variable) && std::string_view(entry).substr(variable.size() + 1) == value) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// A process as one snapshot saw it: with its creation time, its id names
// one process, as a parent's id does not once that parent has ended.
struct Seen {
  int pid;
  int parent;
  std::wstring image;
  ULONGLONG created;
};

ULONGLONG creation_of(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The processes of the current user other than this one.
std::vector<Seen> own_processes() {
  std::vector<Seen> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  OwnedHandle owned(snapshot);
  const int self = static_cast<int>(GetCurrentProcessId());
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    int pid = static_cast<int>(entry.th32ProcessID);
    if (pid == 0 || pid == self || !owned_by_current_user(pid)) continue;
    OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    found.push_back({pid, static_cast<int>(entry.th32ParentProcessID), entry.szExeFile, creation_of(process.get())});
  }
  return found;
}

// Ends the process that `seen` was, if it still is.
void end_if_still(const Seen& seen) {
  OwnedHandle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                  static_cast<DWORD>(seen.pid)));
  if (process && creation_of(process.get()) == seen.created) TerminateProcess(process.get(), 1);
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
  if (group_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(group_));
  handle_ = group_ = kNoHandle;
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
  // No console window, even for a console program; held until it is in its
  // job, so that nothing it starts escapes the job.
  start.flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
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
  // A job of its own, which does not end it when our handle closes: it
  // outlives a relaunch, and the stop ends the job whole. Where the system
  // refuses the job (one of ours that allows no other), it runs without.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr && !AssignProcessToJobObject(job, created->hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(created->hThread);
  CloseHandle(created->hThread);
  return Process(static_cast<int>(created->dwProcessId),
                 reinterpret_cast<Process::NativeHandle>(created->hProcess),
                 job != nullptr ? reinterpret_cast<Process::NativeHandle>(job) : Process::kNoHandle);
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
  if (!block_carries(*environment, variable, value)) {
    return Error{"the process does not carry the expected " + variable};
  }
  if (!is_running(process)) return Error{system_error_text(ERROR_INVALID_PARAMETER)};
  return process;
}

bool carries(int pid, const std::string& variable, const std::string& value) {
  OwnedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
  if (!process) return false;
  auto environment = environment_of(process.get());
  return environment && block_carries(*environment, variable, value);
}

ProcessTree see_process_tree(const Process& process, const std::string& variable, const std::string& value) {
  // Started after their parent (an ended parent's id may name another
  // since), or carrying its secret, and what those started.
  ProcessTree seen;
  Access access(process, PROCESS_QUERY_LIMITED_INFORMATION);
  const ULONGLONG started = access.get() != nullptr ? creation_of(access.get()) : 0;
  std::vector<Seen> others = own_processes();
  std::vector<const Seen*> tree;
  auto in_tree = [&](int pid) {
    return std::any_of(tree.begin(), tree.end(), [pid](const Seen* member) { return member->pid == pid; });
  };
  for (const Seen& other : others) {
    if (other.pid != process.pid() && !variable.empty() && other.created >= started &&
        carries(other.pid, variable, value)) {
      tree.push_back(&other);
    }
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const Seen& other : others) {
      if (other.pid == process.pid() || in_tree(other.pid)) continue;
      bool from_leader = other.parent == process.pid() && other.created >= started;
      bool from_tree = std::any_of(tree.begin(), tree.end(), [&](const Seen* parent) {
        return parent->pid == other.parent && other.created >= parent->created;
      });
      if (from_leader || from_tree) {
        tree.push_back(&other);
        grew = true;
      }
    }
  }
  for (const Seen* member : tree) seen.members.push_back({member->pid, member->created});
  return seen;
}

Result<void> end_process_tree(const Process& process, const ProcessTree& seen) {
  // Its job first: everything it started that did not leave it.
  if (process.group() != Process::kNoHandle) TerminateJobObject(reinterpret_cast<HANDLE>(process.group()), 1);
  auto ended = force_end(process);
  for (const ProcessTree::Member& member : seen.members) end_if_still({member.pid, 0, {}, member.started});
  return ended;
}

void end_processes_by_image_name(const std::vector<std::string>& image_names, const OwnProcesses& ours) {
  std::vector<std::wstring> wanted;
  for (const std::string& name : image_names) {
    if (!name.empty()) wanted.push_back(win32::wide(name));
  }
  if (wanted.empty()) return;
  for (const Seen& other : own_processes()) {
    // Image names compare without regard to letter case, as the system's do.
    bool named = std::any_of(wanted.begin(), wanted.end(), [&](const std::wstring& name) {
      return CompareStringOrdinal(other.image.data(), static_cast<int>(other.image.size()), name.data(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    });
    if (!named) continue;
    auto file = process_file(other.pid);
    bool own = (file && std::find(ours.files.begin(), ours.files.end(), *file) != ours.files.end()) ||
               (!ours.variable.empty() && carries(other.pid, ours.variable, ours.value));
    if (own) end_if_still(other);
  }
}

}  // namespace quarvel::platform
