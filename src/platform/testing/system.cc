/*
 * Gives tests surroundings they control: environment variables changed for a scope, fresh folders,
 * small programs to start and a watch on a running process, with a Windows and a POSIX branch
 * where the systems differ. Both ScopedEnv constructors read the old value before they change it,
 * and the destructor puts it back through `set`. On Windows the test programs are copies of the
 * child program beside the running one.
 */
#include "platform/testing/system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#endif

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/exe.h"
#include "platform/random.h"

namespace quarvel::platform::testing {
namespace fs = std::filesystem;
namespace {

#ifdef _WIN32
std::wstring wide(const std::string& text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

void set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

// `previous_` is read through `name_`, since the parameter has been moved from; this works because
// `name_` is declared first.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(get_env(name_)) {
  set(name_, value);
}

ScopedEnv::ScopedEnv(std::string name, NotUnicode) : name_(std::move(name)), previous_(get_env(name_)) {
#ifdef _WIN32
  // The hex escape stops at the hyphen, which leaves a lone high surrogate.
  SetEnvironmentVariableW(wide(name_).c_str(), L"\xD800-not-unicode");
#else
  setenv(name_.c_str(), "/bad\xFF", 1);
#endif
}

// The object is built directly in the caller's place, so the deleted copy constructor does not
// matter and the old value is restored once.
ScopedEnv ScopedEnv::not_unicode(std::string name) { return ScopedEnv(std::move(name), NotUnicode{}); }

ScopedEnv::~ScopedEnv() { set(name_, previous_); }

fs::path fresh_temp_folder(const std::string& prefix) {
  for (;;) {
    std::uint8_t random[8];
    secure_random(random, sizeof random);
    std::string name = prefix;
    for (std::uint8_t byte : random) name += "0123456789abcdef"[byte >> 4], name += "0123456789abcdef"[byte & 0xF];
    fs::path folder = fs::temp_directory_path() / name;
    // False means the name is already taken, so the loop draws another; other failures throw.
    if (fs::create_directory(folder)) return folder;
  }
}

fs::path test_child_program() {
  return current_exe().value_or(fs::path()).parent_path() / "quarvel_test_child.exe";
}

fs::path write_test_program(const fs::path& folder, TestProgram kind) {
#ifdef _WIN32
  // The child acts by its own name when nothing else tells it what to do.
  fs::path program = folder / (kind == TestProgram::Sleeps ? "server-sleeps.exe" : "server-exits.exe");
  fs::copy_file(test_child_program(), program, fs::copy_options::overwrite_existing);
#else
  fs::path program = folder / (kind == TestProgram::Sleeps ? "server-sleeps" : "server-exits");
  // The temporary stream closes at the end of the statement, so the script is complete before it
  // can be started. Ignored signals stay ignored across exec, so `sleep` ignores them too.
  std::ofstream(program) << (kind == TestProgram::Sleeps ? "#!/bin/sh\ntrap '' TERM INT HUP\nexec sleep 60\n"
                                                         : "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
#endif
  return program;
}

int folder_as_program_error() {
#ifdef _WIN32
  // Windows refuses access; wine answers with an invalid handle.
  return under_wine() ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED;
#else
  return EACCES;
#endif
}

ProcessWatch::ProcessWatch(const Process& process) : pid_(process.pid()) {
#ifdef _WIN32
  // A handle of our own keeps the process object, and so its ended state, after the owner closes
  // its handle.
  handle_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                        static_cast<DWORD>(pid_));
#endif
}

ProcessWatch::~ProcessWatch() {
#ifdef _WIN32
  if (handle_ != nullptr) CloseHandle(handle_);
#endif
}

bool ProcessWatch::running() const {
#ifdef _WIN32
  return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
#else
  // 0 means still running. This call collects a child that has ended; asked again it gets -1,
  // which also reads as not running.
  return ::waitpid(pid_, nullptr, WNOHANG) == 0;
#endif
}

void ProcessWatch::wait_until_ended() const {
#ifdef _WIN32
  WaitForSingleObject(handle_, INFINITE);
#else
  ::waitpid(pid_, nullptr, 0);
#endif
}

bool ProcessWatch::gone() const {
#ifdef _WIN32
  return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
#else
  // Signal 0 only tests for existence; an ended child still counts until it is collected.
  return ::kill(pid_, 0) == -1 && errno == ESRCH;
#endif
}

#ifdef _WIN32
std::string missing_file_text() { return system_error_text(ERROR_FILE_NOT_FOUND); }
std::string missing_folder_text() { return system_error_text(ERROR_PATH_NOT_FOUND); }
std::string folder_as_file_text() { return system_error_text(ERROR_ACCESS_DENIED); }
std::string endless_device() { return "\\\\.\\NUL"; }
#else
std::string missing_file_text() { return system_error_text(ENOENT); }
std::string missing_folder_text() { return system_error_text(ENOENT); }
std::string folder_as_file_text() { return system_error_text(EISDIR); }
std::string endless_device() { return "/dev/zero"; }
#endif

}  // namespace quarvel::platform::testing
