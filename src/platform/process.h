#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/env.h"
#include "platform/process_info.h"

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
  explicit Process(int pid, NativeHandle handle = kNoHandle, NativeHandle group = kNoHandle)
      : pid_(pid), handle_(handle), group_(group) {}
  Process(Process&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        handle_(std::exchange(other.handle_, kNoHandle)),
        group_(std::exchange(other.group_, kNoHandle)) {}
  Process& operator=(Process&& other) noexcept {
    if (this != &other) {
      release();
      pid_ = std::exchange(other.pid_, -1);
      handle_ = std::exchange(other.handle_, kNoHandle);
      group_ = std::exchange(other.group_, kNoHandle);
    }
    return *this;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { release(); }

  int pid() const { return pid_; }
  NativeHandle handle() const { return handle_; }
  // What holds everything the process starts, where the system keeps that
  // apart from the process (a job object on Windows).
  NativeHandle group() const { return group_; }

 private:
  void release();

  int pid_ = -1;
  NativeHandle handle_ = kNoHandle;
  NativeHandle group_ = kNoHandle;
};

// Starts `program` with no arguments in `working_folder`, with `environment`
// plus `variable`=`value`; an entry whose name equals `variable` in any letter
// case is left out. Standard handles are inherited. Returns once the process
// exists; the error is the system's description of why it could not be
// created (the program missing, not executable, ...). What it starts can be
// ended with it (end_process_tree): on POSIX it leads a process group of its
// own, on Windows it runs in a job object of its own. Neither ends it when
// we end: it outlives a relaunch.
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

// What is provably ours among the processes of the current user: those
// running one of `files` (the very files, by whatever path or name), and
// those carrying `variable`=`value` in their environment, a secret given
// only to a process we started, which what it starts inherits.
struct OwnProcesses {
  std::vector<FileIdentity> files;
  std::string variable;
  std::string value;
};

// Whether process `pid` carries `variable`=`value` in its environment.
bool carries(int pid, const std::string& variable, const std::string& value);

// What descends from a process, as seen when asked: its descendants by
// parentage, and the processes started no earlier than it that carry
// `variable`=`value` in their environment, with their own descendants.
// Each is known by its id and when it started, which together name one
// process.
struct ProcessTree {
  struct Member {
    int pid = 0;
    std::uint64_t started = 0;  // in the system's own units
  };
  std::vector<Member> members;
};
ProcessTree see_process_tree(const Process& process, const std::string& variable, const std::string& value);

// Ends by force `process` with what it started and still runs: first its
// process group (on Windows, its job), then the members of `seen` that are
// still the processes seen. A process already gone counts as ended.
Result<void> end_process_tree(const Process& process, const ProcessTree& seen);

// Ends by force every process of the current user whose executable's file
// name is exactly one of `image_names` (on Windows in any letter case) and
// that is provably ours, except this process, in one look at the processes.
// Failures are ignored.
void end_processes_by_image_name(const std::vector<std::string>& image_names, const OwnProcesses& ours);

}  // namespace quarvel::platform
