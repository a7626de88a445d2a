#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "platform/detached.h"
#include "platform/error.h"
#include "platform/win32/child.h"
#include "platform/win32/wide.h"

namespace quarvel::platform {
namespace {

// Names the inherited handle that carries the message; not secret.
constexpr const char* kMessageVariable = "QUARVEL_INHERITED_FD";
constexpr const wchar_t* kMessageVariableW = L"QUARVEL_INHERITED_FD";
constexpr DWORD kMaxMessage = 4096;

struct Closer {
  HANDLE handle = nullptr;
  ~Closer() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

}  // namespace

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            const Environment& environment, const std::string& message) {
  win32::ChildStart start;
  start.program = win32::wide(program);
  win32::append_argument(start.command_line, start.program);
  for (const std::string& arg : args) win32::append_argument(start.command_line, win32::wide(arg));
  // No console of ours, and out of our process group: a console event sent
  // to this process (Ctrl+C, closing) spares it. No job ties it to us.
  start.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;

  // The message waits whole in a pipe whose read end only the new process
  // inherits; its buffer holds it, so the write never waits.
  const std::string prefix = std::string(kMessageVariable) + "=";
  Environment entries;
  for (const auto& entry : environment) {
    if (entry.compare(0, prefix.size(), prefix) != 0) entries.push_back(entry);
  }
  Closer read_end;
  if (!message.empty()) {
    if (message.size() > kMaxMessage) return Error{system_error_text(ERROR_INSUFFICIENT_BUFFER)};
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Closer write_end;
    if (!CreatePipe(&read_end.handle, &write_end.handle, &inheritable, kMaxMessage)) {
      return Error{system_error_text(last_error())};
    }
    SetHandleInformation(write_end.handle, HANDLE_FLAG_INHERIT, 0);
    DWORD written = 0;
    if (!WriteFile(write_end.handle, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ||
        written != message.size()) {
      return Error{system_error_text(last_error())};
    }
    start.inherited = read_end.handle;
    entries.push_back(prefix + std::to_string(reinterpret_cast<std::uintptr_t>(read_end.handle)));
  }
  std::wstring block = win32::environment_block(entries);
  start.environment = block.c_str();
  win32::own_standard_handles(start.standard);

  auto created = win32::create_child(start);
  if (!created) return Error{created.error()};
  CloseHandle(created->hThread);
  CloseHandle(created->hProcess);
  return {};
}

std::optional<std::string> take_inherited_message() {
  const char* named = std::getenv(kMessageVariable);
  if (!named) return std::nullopt;
  char* end = nullptr;
  unsigned long long value = std::strtoull(named, &end, 10);
  bool number = end != named && *end == '\0' && value != 0;
  SetEnvironmentVariableW(kMessageVariableW, nullptr);
  _putenv_s(kMessageVariable, "");
  // Only a pipe: a number left over from elsewhere must not make us read,
  // or close, a handle that is not the message's.
  HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  if (!number || GetFileType(pipe) != FILE_TYPE_PIPE) return std::nullopt;
  Closer closer{pipe};
  // What is there now, never waiting on a writer.
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
  if (available == 0 || available > kMaxMessage) return std::nullopt;
  std::string message(available, '\0');
  DWORD got = 0;
  if (!ReadFile(pipe, message.data(), available, &got, nullptr)) return std::nullopt;
  message.resize(got);
  if (message.empty()) return std::nullopt;
  return message;
}

}  // namespace quarvel::platform
