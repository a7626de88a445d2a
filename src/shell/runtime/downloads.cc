/*
 * Makes one file name out of whatever text was suggested, and takes a download from its partial
 * file to a free name in the same folder. The name from download_name serves make_partial first
 * and save_partial once the content is whole; discard_partial is the other way out. No state is
 * kept between calls, so the caller holds the partial's path and the name.
 */
#include "shell/runtime/downloads.h"

#include <cstring>
#include <system_error>

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/new_names.h"
#include "platform/temp_name.h"

namespace quarvel::shell::runtime {
namespace {

namespace fs = std::filesystem;

// The partial ".<name>.<16 hex digits>.part" then takes at most 1 + 200 + 1 + 16 + 5 = 223 bytes.
constexpr std::size_t kLongestName = 200;  // room for the partial file's additions within 255
constexpr unsigned kNamesTried = 10000;

// Only `a` is lowered, so `b` must be given in lower case.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Where the extension starts (the name's end when it has none); a
// compressed archive's ".tar.gz" counts as one. A leading dot starts no
// extension.
std::size_t extension_at(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  std::size_t before = name.rfind('.', dot - 1);
  // In "data.tar.gz" the dots are at 4 and 8 and the answer is 4; in ".tar.gz" the earlier dot
  // leads the name, so only ".gz" counts.
  if (before != std::string_view::npos && before > 0 && same_letters(name.substr(before, dot - before), ".tar")) {
    return before;
  }
  return dot;
}

bool forbidden(char32_t c) {
  // The 0x80 test must come before the narrowing to char: U+012F would otherwise become 0x2F, a
  // slash.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c < 0x80 && std::strchr("/\\<>:\"|?*", char(c)));
}

void trim(std::string& name) {
  auto edge = [](char c) { return c == '.' || c == ' '; };
  while (!name.empty() && edge(name.back())) name.pop_back();
  std::size_t start = 0;
  while (start < name.size() && edge(name[start])) ++start;
  name.erase(0, start);
}

// Windows opens a device for these, whatever the extension.
bool reserved(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (same_letters(stem, device)) return true;
  }
  return stem.size() == 4 && (same_letters(stem.substr(0, 3), "com") || same_letters(stem.substr(0, 3), "lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// `name` cut to `bytes` at most, at a character's start.
void cut(std::string& name, std::size_t bytes) {
  // Past this return name[bytes] exists; a continuation byte (10xxxxxx) there means the cut would
  // split a character, so it moves back.
  if (name.size() <= bytes) return;
  while (bytes > 0 && (static_cast<unsigned char>(name[bytes]) & 0xC0) == 0x80) --bytes;
  name.resize(bytes);
}

}  // namespace

std::string download_name(std::string_view suggested) {
  std::string name;
  for (std::size_t at = 0; at < suggested.size();) {
    std::size_t start = at;
    // On success `at` has moved past the character, so its bytes run from `start` to `at`.
    auto c = decode_utf8(suggested, at);
    if (!c) {
      name += '_';
      ++at;
    } else if (forbidden(*c)) {
      name += '_';
    } else {
      name.append(suggested.substr(start, at - start));
    }
  }
  // Trimming comes before the device check: " nul.txt" matches only once its leading space is
  // gone.
  trim(name);
  if (reserved(name)) name.insert(0, "_");
  if (name.size() > kLongestName) {
    // An extension that long is no extension.
    std::size_t dot = extension_at(name);
    // With extensions held to 50 bytes, the stem keeps at least 150 and the subtraction below
    // can't wrap.
    if (name.size() - dot > kLongestName / 4) dot = name.size();
    std::string extension = name.substr(dot);
    std::string stem = name.substr(0, dot);
    cut(stem, kLongestName - extension.size());
    name = stem + extension;
    trim(name);
  }
  return name.empty() ? "download" : name;
}

std::string numbered_name(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  std::size_t dot = extension_at(name);
  return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" + std::string(name.substr(dot));
}

std::optional<fs::path> downloads_folder(const std::optional<std::string>& desktop_folder) {
  if (desktop_folder && !desktop_folder->empty()) return platform::path_from_utf8(*desktop_folder);
  for (const char* variable : {"HOME", "USERPROFILE"}) {
    auto home = platform::get_env(variable);
    if (home && !home->empty()) return platform::path_from_utf8(*home);
  }
  return std::nullopt;
}

Result<fs::path> make_partial(const fs::path& folder, const std::string& name) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Error{platform::system_error_text(error)};
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::path partial = platform::temporary_sibling(folder / platform::path_from_utf8(name)).replace_extension(".part");
    // False means the name is taken, so another is tried; an error ends the attempts.
    auto made = platform::create_new_file(partial);
    if (!made) return Error{made.error()};
    if (*made) return partial;
  }
  return Error{"no free name for the partial file"};
}

Result<fs::path> save_partial(const fs::path& partial, const std::string& name) {
  for (unsigned number = 0; number < kNamesTried; ++number) {
    fs::path target = partial.parent_path() / platform::path_from_utf8(numbered_name(name, number));
    // The move itself tells whether the target is taken, so no gap opens between a check and the
    // move. On failure the partial is left to the caller.
    auto moved = platform::move_to_new_name(partial, target);
    if (!moved) return Error{moved.error()};
    if (*moved) return target;
  }
  return Error{"every name from \"" + name + "\" to \"" + numbered_name(name, kNamesTried - 1) + "\" is taken"};
}

void discard_partial(const fs::path& partial) {
  std::error_code ignored;
  fs::remove(partial, ignored);
}

}  // namespace quarvel::shell::runtime
