#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/detached.h"
#include "platform/error.h"

namespace quarvel::platform {
namespace {

// Names the inherited descriptor that carries the message; not secret.
constexpr const char* kMessageVariable = "QUARVEL_INHERITED_FD";
constexpr size_t kMaxMessage = 4096;

// Only async-signal-safe calls between fork and exec: the caller may have
// other threads (the UI toolkit's, the launcher).
[[noreturn]] void exec_grandchild(const char* program, char* const* argv, char* const* envp,
                                  int report, int message) {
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
  // Except the message's, which the new process alone inherits.
  if (message >= 0) fcntl(message, F_SETFD, 0);
  execve(program, argv, envp);
  int code = errno;
  ssize_t ignored = write(report, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

// A pipe holding the whole message, read end left open for the child; the
// message fits the pipe's buffer, so the write never waits.
Result<int> message_pipe(const std::string& message) {
  if (message.size() > kMaxMessage) return Error{system_error_text(EMSGSIZE)};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return Error{system_error_text(errno)};
  ssize_t written = write(ends[1], message.data(), message.size());
  int code = errno;
  close(ends[1]);
  if (written != static_cast<ssize_t>(message.size())) {
    close(ends[0]);
    return Error{system_error_text(written < 0 ? code : EIO)};
  }
  return ends[0];
}

}  // namespace

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            const Environment& environment, const std::string& message) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int message_fd = -1;
  if (!message.empty()) {
    auto made = message_pipe(message);
    if (!made) return Error{made.error()};
    message_fd = *made;
  }
  // Built before the fork: only async-signal-safe calls may follow it.
  const std::string prefix = std::string(kMessageVariable) + "=";
  std::string named = prefix + std::to_string(message_fd);
  std::vector<char*> envp;
  for (const auto& entry : environment) {
    if (entry.compare(0, prefix.size(), prefix) != 0) envp.push_back(const_cast<char*>(entry.c_str()));
  }
  if (message_fd >= 0) envp.push_back(named.data());
  envp.push_back(nullptr);
  struct CloseMessage {
    int fd;
    ~CloseMessage() {
      if (fd >= 0) close(fd);
    }
  } close_message{message_fd};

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
    if (grandchild == 0) exec_grandchild(program.c_str(), argv.data(), envp.data(), report[1], message_fd);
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

std::optional<std::string> take_inherited_message() {
  const char* named = std::getenv(kMessageVariable);
  if (!named) return std::nullopt;
  char* end = nullptr;
  long fd = std::strtol(named, &end, 10);
  bool number = end != named && *end == '\0' && fd >= 3 && fd < 65536;
  unsetenv(kMessageVariable);
  // Only a pipe: a number left over from elsewhere must not make us read,
  // or close, a descriptor that is not the message's.
  struct stat info;
  if (!number || fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
  int descriptor = static_cast<int>(fd);
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
  std::string message;
  char buffer[512];
  while (message.size() <= kMaxMessage) {
    ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got > 0) {
      message.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the end, or nothing more written
    }
  }
  close(descriptor);
  if (message.empty() || message.size() > kMaxMessage) return std::nullopt;
  return message;
}

}  // namespace quarvel::platform
