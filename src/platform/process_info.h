#pragma once

// What the system tells about other processes of this machine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::platform {

// A file as the system knows it, whichever path, link or name leads to it:
// its device and inode (on Windows, its volume's serial number and its
// file index).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file at `path`, links followed; nothing when it cannot be told.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The process that started `pid` (or inherited it), if known.
std::optional<int> parent_process(int pid);

// The executable `pid` runs, if this user may know it.
std::optional<std::filesystem::path> process_executable(int pid);

// The file `pid` runs, if this user may know it: the very file, also when
// it was reached through a link or has been replaced on disk since.
std::optional<FileIdentity> process_file(int pid);

// The command line `pid` was started with (or left as it is now), if this
// user may know it: on POSIX its arguments, the program's name first.
std::optional<std::vector<std::string>> process_arguments(int pid);

// Whether `pid` runs as the current user.
bool owned_by_current_user(int pid);

// The running processes of the current user, other than this one, that run
// the file `executable` is (compared as files, not paths: a hard link or a
// folder reached through a link is the same program).
std::vector<int> processes_running(const std::filesystem::path& executable);

}  // namespace quarvel::platform
