#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detached.h"
#include "platform/error.h"

namespace quarvel::platform {
namespace {

// Only async-signal-safe calls between fork and exec: the caller may have
// other threads (the UI toolkit's, the launcher).
[[noreturn]] void exec_grandchild(const char* program, char* const* argv, char* const* envp,
                                  int report) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &fallback, nullptr);
  // Descriptors other than the standard three stay with us (the report
  // pipe is close-on-exec already).
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  execve(program, argv, envp);
  int code = errno;
  ssize_t ignored = write(report, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

}  // namespace

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            const Environment& environment) {
  // Made before the fork: the child may not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // The exec's errno comes back through a pipe that the exec closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Error{system_error_text(errno)};

  pid_t child = fork();
  if (child < 0) {
    int code = errno;
    close(report[0]);
    close(report[1]);
    return Error{system_error_text(code)};
  }
  if (child == 0) {
    // A new session: the grandchild is in no process group of ours, so a
    // signal sent to our group or a hang-up of our terminal spares it.
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      int code = errno;
      ssize_t ignored = write(report[1], &code, sizeof code);
      (void)ignored;
      _exit(127);
    }
    if (grandchild == 0) exec_grandchild(program.c_str(), argv.data(), envp.data(), report[1]);
    // The grandchild is handed to init at once; it never becomes our zombie.
    _exit(0);
  }
  close(report[1]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  ssize_t got;
  do {
    got = read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) return Error{system_error_text(code)};
  return {};
}

}  // namespace quarvel::platform
