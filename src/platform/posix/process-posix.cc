#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/error.h"
#include "platform/process.h"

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

// A pid is no resource of ours: nothing to release.
void Process::release() {}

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
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // glibc's posix_spawn reports a failed chdir or exec as its result.
  pid_t pid = -1;
  code = posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv,
                     entries.data());
  if (code != 0) return Error{system_error_text(code)};
  return Process(pid);
}

Result<void> force_end(const Process& process) {
  if (process.pid() <= 0) return Error{system_error_text(ESRCH)};
  if (::kill(process.pid(), SIGKILL) == 0 || errno == ESRCH) return {};
  return Error{system_error_text(errno)};
}

Result<void> wait_for_exit(const Process& process) {
  if (process.pid() <= 0) return Error{system_error_text(ECHILD)};
  for (;;) {
    int status = 0;
    if (::waitpid(process.pid(), &status, 0) == process.pid()) return {};
    if (errno != EINTR) return Error{system_error_text(errno)};
  }
}

void end_processes_by_image_name(const std::string& image_name) {
  if (image_name.empty()) return;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const pid_t self = ::getpid();
  const uid_t user = ::geteuid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;

    std::string folder = std::string("/proc/") + entry->d_name;
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != user) continue;

    char target[4096];
    ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    std::string exe(target, static_cast<size_t>(length));
    // A program replaced on disk while it runs keeps its image name.
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    size_t slash = exe.rfind('/');
    if (exe.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, image_name) != 0) {
      continue;
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ::closedir(proc);
}

}  // namespace quarvel::platform
