#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quarvel::platform {

// A handle to a child process. Holding it does not keep the process alive and
// dropping it does not end the process.
class Process {
 public:
  Process() = default;
  explicit Process(int pid) : pid_(pid) {}
  Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Process& operator=(Process&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

}  // namespace quarvel::platform
