/*
 * Answers questions about processes and files: a process's parent, its executable, its owner, and
 * which of the user's processes run a given file. An answer comes from a fresh snapshot of the
 * process table or from a handle opened for the call, so no state is kept between calls. Programs
 * are compared by the identity of their file, not by path, so a hard link counts as the same
 * program. Failures come back as an empty optional, an empty list or false.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/process_info.h"

namespace quarvel::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle open_for_query(int pid) {
  return OwnedHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
}

// Every process of the machine, as one snapshot sees them.
void each_process(const std::function<void(const PROCESSENTRY32W&)>& each) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  OwnedHandle owned(snapshot);
  PROCESSENTRY32W entry{};
  // The walk fails at its first entry unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    each(entry);
  }
}

// The user a token runs as, as the bytes of its SID.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  OwnedHandle owned(token);
  DWORD size = 0;
  // Asked without a buffer, the system gives the size needed; if it gives none, size stays 0 and
  // is caught below.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  auto* bytes = static_cast<unsigned char*>(sid);
  // The SID lies inside buffer, so its bytes are copied out before buffer goes.
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // Asks for no access to the content: a running program is still opened.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  OwnedHandle owned(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  // The index's high half is shifted up 32 bits: high 1 and low 2 give 4294967298.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<int> parent_process(int pid) {
  std::optional<int> parent;
  each_process([&](const PROCESSENTRY32W& entry) {
    if (static_cast<int>(entry.th32ProcessID) == pid) parent = static_cast<int>(entry.th32ParentProcessID);
  });
  return parent;
}

std::optional<std::filesystem::path> process_executable(int pid) {
  OwnedHandle process = open_for_query(pid);
  if (!process) return std::nullopt;
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return std::nullopt;
  // The call takes the capacity in size and returns the length written, so this cuts off the
  // unused rest.
  path.resize(size);
  return std::filesystem::path(path);
}

std::optional<FileIdentity> process_file(int pid) {
  auto exe = process_executable(pid);
  if (!exe) return std::nullopt;
  return file_identity(*exe);
}

std::optional<std::vector<std::string>> process_arguments(int) {
  // Only a script's interpreter is told by its arguments, and the server
  // here is a program of its own.
  return std::nullopt;
}

bool owned_by_current_user(int pid) {
  OwnedHandle process = open_for_query(pid);
  if (!process) return false;
  auto theirs = token_user(process.get());
  // Two users that could not be read would compare equal, hence the check for empty.
  return !theirs.empty() && theirs == token_user(GetCurrentProcess());
}

std::vector<int> processes_running(const std::filesystem::path& executable) {
  auto wanted = file_identity(executable);
  // Without this, an empty identity would equal that of each process whose file cannot be read.
  if (!wanted) return {};
  std::vector<int> found;
  const int self = static_cast<int>(GetCurrentProcessId());
  each_process([&](const PROCESSENTRY32W& entry) {
    int pid = static_cast<int>(entry.th32ProcessID);
    if (pid == self || pid == 0 || !owned_by_current_user(pid)) return;
    if (process_file(pid) == wanted) found.push_back(pid);
  });
  return found;
}

}  // namespace quarvel::platform
