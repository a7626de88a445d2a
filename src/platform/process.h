#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/env.h"

namespace quarvel::platform {

// A handle to a child process. Holding it does not keep the process alive and
// dropping it does not end the process. On Windows it owns the process's
// handle, which it closes when dropped.
class Process {
 public:
  using NativeHandle = void*;  // HANDLE on Windows; unused elsewhere

  Process() = default;
  explicit Process(int pid, NativeHandle handle = nullptr) : pid_(pid), handle_(handle) {}
  Process(Process&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), handle_(std::exchange(other.handle_, nullptr)) {}
  Process& operator=(Process&& other) noexcept {
    if (this != &other) {
      release();
      pid_ = std::exchange(other.pid_, -1);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { release(); }

  int pid() const { return pid_; }
  NativeHandle native_handle() const { return handle_; }

 private:
  void release();  // closes the native handle, if any

  int pid_ = -1;
  NativeHandle handle_ = nullptr;
};

// Starts `program` with no arguments in `working_folder`, with `environment`
// plus `variable`=`value`; an entry whose name equals `variable` in any letter
// case is left out. Standard handles are inherited. Returns once the process
// exists; the error is the system's description of why it could not be
// created (the program missing, not executable, ...).
Result<Process> start_process(const std::filesystem::path& program,
                              const std::filesystem::path& working_folder,
                              const Environment& environment, const std::string& variable,
                              const std::string& value);

// Ends the process at once. A process that has already gone counts as ended.
Result<void> force_end(const Process& process);

// Waits, without a time limit, until the process has ended, and collects it.
Result<void> wait_for_exit(const Process& process);

// Ends by force every process of the current user whose executable's file name
// is exactly `image_name`, except this process. Failures are ignored. On
// Windows this is `taskkill /F /IM <image_name>`, with its rules (names in
// any letter case, every process the user may end).
void end_processes_by_image_name(const std::string& image_name);

}  // namespace quarvel::platform
