#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/process_info.h"

namespace quarvel::platform {
namespace {

std::string proc(int pid) { return "/proc/" + std::to_string(pid); }

// Calls each with every id found; when /proc cannot be opened it is not called at all.
template <class Each>
void each_process(Each each) {
  DIR* folder = ::opendir("/proc");
  if (!folder) return;
  while (dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && pid > 0) each(static_cast<int>(pid));
  }
  ::closedir(folder);
}

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

std::optional<int> parent_process(int pid) {
  std::ifstream in(proc(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Cutting after the last parenthesis keeps the name out of the fields: "42 (a) b) S 7" leaves "
  // S 7", so the state is S and the parent 7.
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  int parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return parent;
}

std::optional<std::filesystem::path> process_executable(int pid) {
  char target[4096];
  ssize_t length = ::readlink((proc(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  std::string exe(target, static_cast<size_t>(length));
  // A program replaced on disk while it runs is still that program.
  const std::string deleted = " (deleted)";
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  return std::filesystem::path(exe);
}

std::optional<FileIdentity> process_file(int pid) {
  // The link leads to the file itself, even one removed or renamed since.
  return file_identity(proc(pid) + "/exe");
}

std::optional<std::vector<std::string>> process_arguments(int pid) {
  std::ifstream in(proc(pid) + "/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // A process that has ended, or a kernel thread, has none.
  if (text.empty()) return std::nullopt;
  std::vector<std::string> arguments;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

bool owned_by_current_user(int pid) {
  struct stat info;
  return ::stat(proc(pid).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::vector<int> processes_running(const std::filesystem::path& executable) {
  auto wanted = file_identity(executable);
  if (!wanted) return {};
  std::vector<int> found;
  const int self = ::getpid();
  each_process([&](int pid) {
    if (pid == self || !owned_by_current_user(pid)) return;
    if (process_file(pid) == wanted) found.push_back(pid);
  });
  return found;
}

}  // namespace quarvel::platform
