/*
 * Reads facts about processes from /proc: the parent, the executable and whether the current user
 * owns them. The search for processes running a given program combines the last two over every
 * numeric entry of /proc. Nothing is held open between reads, so each answer describes whichever
 * process had the id at that moment.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

}  // namespace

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

bool owned_by_current_user(int pid) {
  struct stat info;
  return ::stat(proc(pid).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::vector<int> processes_running(const std::filesystem::path& executable) {
  std::error_code error;
  // The kernel's exe link is already free of symbolic links, so the wanted path must be resolved
  // too before the two can be equal.
  std::filesystem::path wanted = std::filesystem::weakly_canonical(executable, error);
  if (error) return {};
  std::vector<int> found;
  const int self = ::getpid();
  each_process([&](int pid) {
    if (pid == self || !owned_by_current_user(pid)) return;
    // An executable that cannot be read gives nullopt, which never equals a path, so that process
    // is left out.
    if (process_executable(pid) == wanted) found.push_back(pid);
  });
  return found;
}

}  // namespace quarvel::platform
