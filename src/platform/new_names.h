#pragma once

// Files given names that nothing holds yet: neither call below ever
// replaces or removes what is already there, and a name taken meanwhile by
// another program is seen as taken, never overwritten.

#include <filesystem>

#include "base/result.h"

namespace quarvel::platform {

// Creates `path` as a new empty file (readable by whom the user's new files
// usually are): true, or false when something already has that name.
Result<bool> create_new_file(const std::filesystem::path& path);

// Gives the file at `from` the name `to` in the same folder, at once: true,
// or false (and `from` left as it was) when something already has that name.
Result<bool> move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to);

#ifndef _WIN32
namespace posix {
// move_to_new_name's way on a file system that cannot rename without
// replacing (NFS): a second link made, then the first one dropped.
Result<bool> move_by_link(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace posix
#endif

}  // namespace quarvel::platform
