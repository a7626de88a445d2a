#pragma once

#include <filesystem>

namespace quarvel::platform {

// A hidden, unguessable name in the same folder as `target`, for a file
// that is written whole and then renamed over it:
// ".<name>.<16 hex digits>.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

}  // namespace quarvel::platform
