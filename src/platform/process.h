#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/env.h"

namespace quarvel::platform {

// A handle to a process: one we started, or one handed over to us. Holding
// it does not keep the process alive and dropping it does not end the
// process. Where the system has one, it holds a handle on the process
// itself (a pidfd, a process HANDLE), so that it can never reach another
// process that later gets the same id.
class Process {
 public:
  using NativeHandle = std::intptr_t;
  static constexpr NativeHandle kNoHandle = -1;

  Process() = default;
  explicit Process(int pid, NativeHandle handle = kNoHandle) : pid_(pid), handle_(handle) {}
  Process(Process&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), handle_(std::exchange(other.handle_, kNoHandle)) {}
  Process& operator=(Process&& other) noexcept {
    if (this != &other) {
      release();
      pid_ = std::exchange(other.pid_, -1);
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { release(); }

  int pid() const { return pid_; }
  NativeHandle handle() const { return handle_; }

 private:
  void release();

  int pid_ = -1;
  NativeHandle handle_ = kNoHandle;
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

// Waits, without a time limit, until the process has ended, and collects it
// when it is our child.
Result<void> wait_for_exit(const Process& process);

// Whether the process has not ended yet.
bool is_running(const Process& process);

// A handle on process `pid` of the current user, if it is running and its
// environment holds `variable`=`value`: the proof that it is the process
// started with that value (a secret only it and its starter know), not
// another that got the same id. The error says why not.
Result<Process> adopt_process(int pid, const std::string& variable, const std::string& value);

// Ends by force every process of the current user whose executable's file name
// is exactly `image_name`, except this process. Failures are ignored. On
// Windows this is `taskkill /F /IM <image_name>`, with its rules (names in
// any letter case, every process the user may end).
void end_processes_by_image_name(const std::string& image_name);

}  // namespace quarvel::platform
