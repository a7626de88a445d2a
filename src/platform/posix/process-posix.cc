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
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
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
  // With name "PATH", the entry "Path=/bin" matches, while "PATHEXT=x" matches four letters and
  // then fails because 'E' stands where '=' must be.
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
  // A timeout of 0 only asks, and -1 waits without limit. A poll interrupted by a signal starts
  // again with the full timeout.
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

// Read whole with one call into a buffer of our own: the close path scans
// every process of the machine with it.
std::optional<ProcessStat> stat_of(int pid, int proc = AT_FDCWD) {
  char name[32];
  std::snprintf(name, sizeof name, proc == AT_FDCWD ? "/proc/%d/stat" : "%d/stat", pid);
  int fd = ::openat(proc, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  // "pid (name) state ppid pgrp session ...": the name may hold spaces and
  // parentheses; the start is the 22nd field.
  std::string_view fields(text, static_cast<size_t>(got));
  size_t close = fields.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  fields.remove_prefix(close + 1);
  auto next = [&fields]() {
    size_t start = fields.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::string_view();
    size_t end = fields.find(' ', start);
    std::string_view field = fields.substr(start, end == std::string_view::npos ? end : end - start);
    fields.remove_prefix(end == std::string_view::npos ? fields.size() : end);
    return field;
  };
  auto number = [](std::string_view field, auto& into) {
    return std::from_chars(field.data(), field.data() + field.size(), into).ec == std::errc();
  };
  ProcessStat found;
  found.pid = pid;
  next();  // the state
  if (!number(next(), found.parent) || !number(next(), found.group)) return std::nullopt;
  for (int field = 6; field < 22; ++field) next();
  if (!number(next(), found.start)) return std::nullopt;
  return found;
}

// Each process but this one, by its id, with /proc open to look into it.
template <class Each>
void each_process(Each each) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    int pid = 0;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (std::from_chars(entry->d_name, end, pid).ptr != end || pid <= 0 || pid == self) continue;
    each(dirfd(proc), pid);
  }
  ::closedir(proc);
}

bool owned_by_us(int proc, int pid) {
  char name[16];
  std::snprintf(name, sizeof name, "%d", pid);
  struct stat info;
  return ::fstatat(proc, name, &info, 0) == 0 && info.st_uid == ::geteuid();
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
  // The flags record which init calls succeeded, since destroying an object that was never
  // initialised is undefined.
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
  // Zero and negative ids must not reach kill, which takes them as process groups, or for -1 as
  // every process we may signal.
  if (process.pid() <= 0) return Error{system_error_text(ESRCH)};
  int fd = static_cast<int>(process.handle());
  int sent = fd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0))
                     : ::kill(process.pid(), SIGKILL);
  // ESRCH means the process is already gone, which is the result asked for.
  if (sent == 0 || errno == ESRCH) return {};
  return Error{system_error_text(errno)};
}

Result<void> wait_for_exit(const Process& process) {
  if (process.pid() <= 0) return Error{system_error_text(ECHILD)};
  for (;;) {
    int status = 0;
    if (::waitpid(process.pid(), &status, 0) == process.pid()) return {};
    if (errno == EINTR) continue;
    // Without a pidfd there is no way left to wait for a process that is not our child, so ECHILD
    // is then returned as the error.
    if (errno != ECHILD || process.handle() == Process::kNoHandle) return Error{system_error_text(errno)};
    // Not our child (handed over by a relaunch): its pidfd tells its end.
    pidfd_ended(static_cast<int>(process.handle()), -1);
    return {};
  }
}

bool is_running(const Process& process) {
  if (process.pid() <= 0) return false;
  // An ended child that has not been collected makes the pidfd readable too, so a zombie counts as
  // not running.
  if (process.handle() != Process::kNoHandle) return !pidfd_ended(static_cast<int>(process.handle()), 0);
  siginfo_t info{};
  // WNOWAIT leaves an ended child to be collected by wait_for_exit. With WNOHANG the call also
  // succeeds when nothing has ended, and si_pid then stays 0.
  if (::waitid(P_PID, process.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == 0;
  // Reached when the process is not our child: signal 0 sends nothing and only tests whether the
  // id can be signalled.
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

ProcessTree see_process_tree(const Process& process, const std::string& variable, const std::string& value) {
  ProcessTree seen;
  const int leader = process.pid();
  if (leader <= 0) return seen;
  // The children of a process that ends go to another parent: those seen
  // before are its. Those that carry its secret are its too, wherever they
  // went; none can have started before it.
  auto started = stat_of(leader);
  std::vector<ProcessStat> others;
  std::set<int> tree{leader};
  each_process([&](int proc, int pid) {
    auto found = stat_of(pid, proc);
    if (!found || pid == leader) return;
    others.push_back(*found);
    if (!variable.empty() && (!started || found->start >= started->start) && carries(pid, variable, value)) {
      tree.insert(pid);
    }
  });
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessStat& other : others) {
      if (!tree.count(other.pid) && tree.count(other.parent)) grew = tree.insert(other.pid).second;
    }
  }
  for (const ProcessStat& other : others) {
    if (tree.count(other.pid)) seen.members.push_back({other.pid, other.start});
  }
  return seen;
}

Result<void> end_process_tree(const Process& process, const ProcessTree& seen) {
  if (process.pid() <= 0) return Error{system_error_text(ESRCH)};
  // Its group first. The group's id is the leader's: no other process could
  // have made a group of that id while the leader's id is taken, which holds
  // until it is collected (our child) or for as long as any of its group is
  // left (a server handed over).
  ::kill(-process.pid(), SIGKILL);
  auto ended = force_end(process);
  for (const ProcessTree::Member& member : seen.members) end_if_still({member.pid, 0, 0, member.started});
  return ended;
}

void end_processes_by_image_name(const std::vector<std::string>& image_names, const OwnProcesses& ours) {
  if (image_names.empty()) return;
  each_process([&](int proc, int pid) {
    // The name first, one call a process: the rest is asked of the few that bear it.
    char link[32], target[4096];
    std::snprintf(link, sizeof link, "%d/exe", pid);
    ssize_t length = ::readlinkat(proc, link, target, sizeof target - 1);
    if (length <= 0) return;
    std::string_view exe(target, static_cast<size_t>(length));
    // A program replaced on disk while it runs keeps its image name.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.remove_suffix(deleted.size());
    size_t slash = exe.rfind('/');
    std::string_view name = exe.substr(slash == std::string_view::npos ? 0 : slash + 1);
    if (name.empty() || std::find(image_names.begin(), image_names.end(), name) == image_names.end()) return;
    auto seen = stat_of(pid, proc);
    if (!seen || !owned_by_us(proc, pid)) return;
    auto file = process_file(pid);
    bool own = (file && std::find(ours.files.begin(), ours.files.end(), *file) != ours.files.end()) ||
               (!ours.variable.empty() && carries(pid, ours.variable, ours.value));
    if (own) end_if_still(*seen);
  });
}

}  // namespace quarvel::platform
