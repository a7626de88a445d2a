#pragma once

// What the system tells about other processes of this machine.

#include <filesystem>
#include <optional>
#include <vector>

namespace quarvel::platform {

// The process that started `pid` (or inherited it), if known.
std::optional<int> parent_process(int pid);

// The executable `pid` runs, if this user may know it.
std::optional<std::filesystem::path> process_executable(int pid);

// Whether `pid` runs as the current user.
bool owned_by_current_user(int pid);

// The running processes of the current user, other than this one, that run
// `executable` (compared as canonical paths).
std::vector<int> processes_running(const std::filesystem::path& executable);

}  // namespace quarvel::platform
