#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <system_error>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace quarvel::platform {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether an environment entry "NAME=value" sets `name`, in any letter case.
bool sets_variable(const char* entry, const std::string& name) {
  for (char c : name) {
    if (*entry == '\0' || ascii_lower(*entry) != ascii_lower(c)) return false;
    ++entry;
  }
  return *entry == '=';
}

// A descriptor on the process itself, or -1 where the kernel has none.
int open_pidfd(int pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Whether a pidfd says its process has ended (it becomes readable).
bool pidfd_ended(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return false;
  }
}

// What /proc/<pid>/stat tells of a process: its parent, its group and when
// it started (clock ticks after boot: with its id, it names one process).
struct ProcessStat {
  int pid = 0;
  int parent = 0;
  int group = 0;
  unsigned long long start = 0;
};

std::optional<ProcessStat> stat_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // "pid (name) state ppid pgrp session ...": the name may hold spaces and
  // parentheses; the start is the 22nd field.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat found;
  found.pid = pid;
  std::string state, skipped;
  if (!(fields >> state >> found.parent >> found.group)) return std::nullopt;
  for (int field = 6; field < 22; ++field) fields >> skipped;
  if (!(fields >> found.start)) return std::nullopt;
  return found;
}

// Each process of the current user other than this one, by its id.
template <class Each>
void each_own_process(Each each) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const pid_t self = ::getpid();
  const uid_t user = ::geteuid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    struct stat info;
    if (::fstatat(dirfd(proc), entry->d_name, &info, 0) != 0 || info.st_uid != user) continue;
    each(static_cast<int>(pid));
  }
  ::closedir(proc);
}

// Ends the process that `seen` was, if it still is: held first, so that the
// signal can reach no other that got its id since.
void end_if_still(const ProcessStat& seen) {
  int fd = open_pidfd(seen.pid);
  if (fd < 0) {
    auto now = stat_of(seen.pid);
    if (now && now->start == seen.start) ::kill(seen.pid, SIGKILL);
    return;
  }
  auto now = stat_of(seen.pid);
  if (now && now->start == seen.start) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  ::close(fd);
}

// RAII for the spawn descriptors, so that every return path frees them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

Result<Process> start_process(const std::filesystem::path& program,
                              const std::filesystem::path& working_folder,
                              const Environment& environment, const std::string& variable,
                              const std::string& value) {
  // The child changes folder before exec, so a relative program path would be
  // looked up from the wrong place.
  std::error_code error;
  std::filesystem::path absolute_program = std::filesystem::absolute(program, error);
  if (error) return Error{system_error_text(error)};

  std::string added = variable + "=" + value;
  std::vector<char*> entries;
  for (const std::string& entry : environment) {
    if (!sets_variable(entry.c_str(), variable)) entries.push_back(const_cast<char*>(entry.c_str()));
  }
  entries.push_back(added.data());
  entries.push_back(nullptr);

  std::string program_text = absolute_program.string();
  char* argv[] = {program_text.data(), nullptr};

  SpawnSetup setup;
  int code = posix_spawn_file_actions_init(&setup.actions);
  if (code != 0) return Error{system_error_text(code)};
  setup.actions_ready = true;
  code = posix_spawn_file_actions_addchdir_np(&setup.actions, working_folder.c_str());
  if (code != 0) return Error{system_error_text(code)};

  code = posix_spawnattr_init(&setup.attributes);
  if (code != 0) return Error{system_error_text(code)};
  setup.attributes_ready = true;
  // The launching thread's signal mask and ignored signals are not the
  // server's business: it starts with the defaults.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  // The leader of a group of its own: what it starts can be ended with it,
  // and a signal to our group (a terminal's Ctrl-C) is ours to pass on.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // glibc's posix_spawn reports a failed chdir or exec as its result.
  pid_t pid = -1;
  code = posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv,
                     entries.data());
  if (code != 0) return Error{system_error_text(code)};
  return Process(pid, open_pidfd(pid));
}

void Process::release() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

Result<void> force_end(const Process& process) {
  if (process.pid() <= 0) return Error{system_error_text(ESRCH)};
  int fd = static_cast<int>(process.handle());
  int sent = fd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0))
                     : ::kill(process.pid(), SIGKILL);
  if (sent == 0 || errno == ESRCH) return {};
  return Error{system_error_text(errno)};
}

Result<void> wait_for_exit(const Process& process) {
  if (process.pid() <= 0) return Error{system_error_text(ECHILD)};
  for (;;) {
    int status = 0;
    if (::waitpid(process.pid(), &status, 0) == process.pid()) return {};
    if (errno == EINTR) continue;
    if (errno != ECHILD || process.handle() == Process::kNoHandle) return Error{system_error_text(errno)};
    // Not our child (handed over by a relaunch): its pidfd tells its end.
    pidfd_ended(static_cast<int>(process.handle()), -1);
    return {};
  }
}

bool is_running(const Process& process) {
  if (process.pid() <= 0) return false;
  if (process.handle() != Process::kNoHandle) return !pidfd_ended(static_cast<int>(process.handle()), 0);
  siginfo_t info{};
  if (::waitid(P_PID, process.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == 0;
  return ::kill(process.pid(), 0) == 0;
}

Result<Process> adopt_process(int pid, const std::string& variable, const std::string& value) {
  if (pid <= 0) return Error{system_error_text(ESRCH)};
  // Held first: whatever is read below is then about this very process.
  Process process(pid, open_pidfd(pid));
  if (process.handle() == Process::kNoHandle) return Error{system_error_text(errno)};
  std::string folder = "/proc/" + std::to_string(pid);
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return Error{system_error_text(errno)};
  if (info.st_uid != ::geteuid()) return Error{system_error_text(EPERM)};
  if (!carries(pid, variable, value)) return Error{"the process does not carry the expected " + variable};
  if (!is_running(process)) return Error{system_error_text(ESRCH)};
  return process;
}

bool carries(int pid, const std::string& variable, const std::string& value) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string environment(std::istreambuf_iterator<char>(in), {});
  const std::string entry = variable + "=" + value;
  for (size_t start = 0; start < environment.size();) {
    size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(start, end - start, entry) == 0) return true;
    start = end + 1;
  }
  return false;
}

Result<void> end_process_tree(const Process& process, const std::string& variable, const std::string& value) {
  if (process.pid() <= 0) return Error{system_error_text(ESRCH)};
  const int leader = process.pid();
  // Who descends from it, seen before anything ends: the children of a
  // process that ends go to another parent. Those that carry its secret are
  // its too, wherever they went; none can have started before it.
  auto started = stat_of(leader);
  std::vector<ProcessStat> others;
  std::set<int> tree{leader};
  each_own_process([&](int pid) {
    auto seen = stat_of(pid);
    if (!seen || pid == leader) return;
    others.push_back(*seen);
    if (!variable.empty() && (!started || seen->start >= started->start) && carries(pid, variable, value)) {
      tree.insert(pid);
    }
  });
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessStat& other : others) {
      if (!tree.count(other.pid) && tree.count(other.parent)) grew = tree.insert(other.pid).second;
    }
  }
  // Its group first. The group's id is the leader's: no other process could
  // have made a group of that id while the leader's id is taken, which holds
  // until it is collected (our child) or for as long as any of its group is
  // left (a server handed over).
  ::kill(-leader, SIGKILL);
  auto ended = force_end(process);
  for (const ProcessStat& other : others) {
    if (tree.count(other.pid) && other.group != leader) end_if_still(other);
  }
  return ended;
}

void end_processes_by_image_name(const std::string& image_name, const OwnProcesses& ours) {
  if (image_name.empty()) return;
  each_own_process([&](int pid) {
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return;
    std::string exe(target, static_cast<size_t>(length));
    // A program replaced on disk while it runs keeps its image name.
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    size_t slash = exe.rfind('/');
    if (exe.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, image_name) != 0) return;
    auto seen = stat_of(pid);
    if (!seen) return;
    auto file = process_file(pid);
    bool own = (file && std::find(ours.files.begin(), ours.files.end(), *file) != ours.files.end()) ||
               (!ours.variable.empty() && carries(pid, ours.variable, ours.value));
    if (own) end_if_still(*seen);
  });
}

}  // namespace quarvel::platform
