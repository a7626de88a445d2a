#pragma once

// Whole-file reads and writes, the one way the shell reads and writes the
// files a page or the user names: the page commands, the bridge's
// file-system group and the preferences store. Errors are the system's
// description ("<message> (os error N)") or one of the texts below.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarvel::platform {

// A path in the system's form from UTF-8 text (page arguments, JSON), and back.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

inline constexpr std::uint64_t kNoReadLimit = UINT64_MAX;

// Whether a symbolic link (on Windows, any reparse point) that the path
// itself names is followed, as opening the path would, or refused with the
// system's description: "Too many levels of symbolic links" (ELOOP), on
// Windows "The name of the file cannot be resolved by the system". Links
// among the folders on the way are followed either way.
enum class FinalLink { Follow, Refuse };

// The whole regular file at `path`.
// - A folder is refused with the system's "Is a directory" description (on
//   Windows "access denied", what opening one as a file answers there); a
//   device, pipe or socket with kNotRegularFile, before it is opened, so a
//   pipe without a writer never blocks the caller.
// - A file over `max_bytes`, or over what the machine could hold at all, is
//   refused before anything is allocated; the size the system gives is only
//   taken as a hint, and a file that grows while it is read is held to the
//   same bounds.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::uint64_t max_bytes = kNoReadLimit, FinalLink link = FinalLink::Follow);

// read_file, then refused unless the bytes are UTF-8, with the description
// "stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path,
                                   std::uint64_t max_bytes = kNoReadLimit);

// Gives the file at `path` exactly `bytes`, creating it when missing (its
// folder must exist). It behaves as opening the file truncated would for who
// may write it and what it keeps (mode, owner, hard links, the target of a
// link, extended attributes; on Windows its attributes, security and
// alternate streams), but a write that fails part way for want of
// space or under a file-size limit leaves the former content whole, and
// leaves no other file behind. A temporary of the layer's own naming that a
// writer killed part way left beside the file (the writer's own regular
// file) is removed. Folders, devices and pipes are refused as by read_file.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        FinalLink link = FinalLink::Follow);

// That the folder at `path` is the current user's own: the folder, and the
// link that the path names if it is one. The error is the system's
// description: why it cannot be looked at, or "Permission denied" (access
// denied on Windows) for a folder or link that another user owns.
Result<void> check_own_folder(const std::filesystem::path& path);

// Descriptions that the system has no code for.
inline constexpr const char* kNotRegularFile = "not a regular file";
inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";
std::string too_large_text(std::uint64_t max_bytes);  // "file too large to read: more than N bytes"

}  // namespace quarvel::platform
