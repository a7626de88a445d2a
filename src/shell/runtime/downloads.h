#pragma once

// Downloads: the name one is saved under and where, and its files. The web
// engine writes a download to a partial file of its own, hidden beside its
// final place; once whole, it takes the first free name ("export.csv",
// "export (1).csv", ...). A download never replaces or removes a file that
// is there, and one that fails or is cut short leaves nothing behind.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarvel::shell::runtime {

// One file name from the name the engine suggests (the page's `download`
// attribute, the answer's Content-Disposition, the URL's last part), never a
// path: separators and characters no file name may hold become "_", dots and
// spaces at either end go (no hidden file), a name that some system reserves
// for a device ("CON", "nul.txt") is prefixed with "_", and it is cut to 200
// bytes at a character, its extension kept. Nothing left: "download".
std::string download_name(std::string_view suggested);

// The name's `number`-th choice: the name itself for 0, then the number in
// brackets before its extension ("export (1).csv"; "data (2).tar.gz";
// ".profile (1)").
std::string numbered_name(std::string_view name, unsigned number);

// Where downloads go: the folder the desktop names for them, else the home
// folder (HOME, else USERPROFILE); nothing when there is neither.
std::optional<std::filesystem::path> downloads_folder(const std::optional<std::string>& desktop_folder);

// A new partial file for a download saved as `name` in `folder` (made when
// missing): ".<name>.<16 hex digits>.part".
Result<std::filesystem::path> make_partial(const std::filesystem::path& folder, const std::string& name);

// Moves the whole partial file to the first free choice of `name` beside it;
// the path it now has. After 10,000 names taken, an error.
Result<std::filesystem::path> save_partial(const std::filesystem::path& partial, const std::string& name);

// Removes a partial file; nothing else.
void discard_partial(const std::filesystem::path& partial);

}  // namespace quarvel::shell::runtime
