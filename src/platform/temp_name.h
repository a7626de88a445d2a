#pragma once

#include <filesystem>

namespace quarvel::platform {

// A hidden, unguessable name in the same folder as `target`, for a file
// that is written whole and then renamed over it:
// ".<name>.<16 hex digits>.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Whether `name` (a file name alone) is one that temporary_sibling gives
// for a file named `file`.
bool temporary_sibling_name(const std::filesystem::path& name, const std::filesystem::path& file);

}  // namespace quarvel::platform
