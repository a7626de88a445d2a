#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::prefs {

// The bytes of a regular file of at most `limit` bytes; nothing when it is
// missing, not a regular file (a folder, a pipe...), larger, or unreadable.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit);

// Replaces the file at `path` with `bytes`, or creates it. The bytes go to a
// temporary file in the same folder that is then renamed over the target, so
// a crash or a full disk leaves the old file whole. Returns 0 or the system
// error code.
int replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quarvel::prefs
