/*
 * Decides where the server executable may lie, picks the first place that exists and starts it.
 * app_folder gives the root, server_candidates lists the places below it in order of preference,
 * and locate_server walks that list and logs its choice with quoted_path, which makes any path
 * printable on one line. The ServerLocation it returns carries the executable and working folder
 * that launch_server needs. No state is kept between calls, so each search looks at the disk
 * again.
 */
#include "server/locator.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "base/utf8.h"
#include "server/contract.h"

namespace quarvel::server {
namespace fs = std::filesystem;
namespace {

// Characters that change how text around them shows, or show nothing:
// controls, separators, format characters and combining marks.
bool shown_as_escape(char32_t c) {
  struct Range {
    std::uint32_t first, last;
  };
  // Both ends of a range are included. The array's size must follow the number of entries: too
  // small does not compile, too large adds zero-filled ranges.
  static constexpr std::array<Range, 26> ranges{{
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F},
      {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0600, 0x0605}, {0x061C, 0x061C},
      {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x180B, 0x180F}, {0x1AB0, 0x1AFF},
      {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F},
      {0x20D0, 0x20FF}, {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF},
      {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
      {0xE0000, 0xE007F}, {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
  }};
  // The mask drops the plane and the lowest bit, so the last two code points of each plane match:
  // U+1FFFF gives 0xFFFE, while U+FFFD gives 0xFFFC and goes on to the table.
  if ((c & 0xFFFE) == 0xFFFE) return true;  // the noncharacters of every plane
  for (const auto& range : ranges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Looks at the entry itself without following a link, so a dangling link or a folder counts as
// found and fails later, at the start, with the system's error. An entry that cannot be examined
// counts as absent, without an exception.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

std::string quoted_path(const fs::path& path) {
#ifdef _WIN32
  // UTF-16 there: runs of whole characters are escaped as text, and an
  // unpaired surrogate, which no UTF-8 can carry, shows as an escape.
  const std::u16string_view units(reinterpret_cast<const char16_t*>(path.native().data()),
                                  path.native().size());
  auto high = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  auto low = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  std::string quoted = "\"";
  // Start of the text not yet written out; it moves forward when an unpaired surrogate is met.
  std::size_t run = 0;
  for (std::size_t at = 0; at < units.size(); ++at) {
    if (high(units[at]) && at + 1 < units.size() && low(units[at + 1])) {
      // Steps over the low half of a valid pair, which would otherwise be taken for an unpaired
      // one on the next turn.
      ++at;
    } else if (high(units[at]) || low(units[at])) {
      quoted += escape_text(utf16_to_utf8(units.substr(run, at - run)), shown_as_escape, true);
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(units[at]));
      quoted += escape;
      run = at + 1;
    }
  }
  quoted += escape_text(utf16_to_utf8(units.substr(run)), shown_as_escape, true);
  return quoted + "\"";
#else
  // Bytes here, which need not be UTF-8: those that are not show as escapes.
  return "\"" + escape_text(path.native(), shown_as_escape, true) + "\"";
#endif
}

fs::path app_folder(const std::optional<fs::path>& executable) {
  if (!executable) return ".";
  fs::path parent = executable->parent_path();
  // A bare name such as "quarvel" has an empty parent, and a root is its own parent; both give
  // ".".
  if (parent.empty() || parent == *executable) return ".";
  return parent;
}

std::vector<ServerLocation> server_candidates(const fs::path& app) {
  const std::string& name = server_executable_name();
  const std::string& legacy = legacy_server_executable_name();
  std::vector<ServerLocation> candidates;
  // The folder outranks the name: the older name in an earlier folder is preferred to the current
  // name in a later one.
  for (const fs::path& folder : {app / "binaries" / "backend", app / "resources" / "binaries" / "backend",
                                 app / "backend"}) {
    candidates.push_back({folder / name, folder, LaunchMode::Standalone});
    candidates.push_back({folder / legacy, folder, LaunchMode::StandaloneLegacy});
  }
  // Here the name outranks the place: the current name is tried in both places before the older
  // one. The working folder stays the app folder, even for a file in "binaries".
  for (const fs::path& file : {app / name, app / "binaries" / name, app / legacy, app / "binaries" / legacy}) {
    candidates.push_back({file, app, LaunchMode::OneFile});
  }
  return candidates;
}

Result<ServerLocation> locate_server(const fs::path& app, const ServerServices& services) {
  for (const ServerLocation& candidate : server_candidates(app)) {
    if (!entry_exists(candidate.executable)) continue;
    const fs::path& found = candidate.executable;
    switch (candidate.mode) {
      case LaunchMode::Standalone:
        services.log("[FastAPI] Mode STANDALONE detecte: " + quoted_path(candidate.working_folder));
        services.log("[FastAPI] Lancement backend: " + quoted_path(found));
        break;
      case LaunchMode::StandaloneLegacy:
        services.log("[FastAPI] Mode STANDALONE (legacy) detecte: " + quoted_path(candidate.working_folder));
        break;
      case LaunchMode::OneFile:
        services.log("[FastAPI] Mode ONEFILE detecte: " + quoted_path(found));
        break;
    }
    return candidate;
  }
  // Logged here and also returned, so the caller can show the same text.
  std::string text = "Backend introuvable (ni standalone ni onefile) dans " + quoted_path(app);
  services.log_error("[ERREUR] " + text);
  return Error{text};
}

Result<platform::Process> launch_server(const ServerLocation& location,
                                        const platform::Environment& environment,
                                        const std::string& token) {
  // The token is passed apart from `environment`, which therefore stays as the caller gave it.
  return platform::start_process(location.executable, location.working_folder, environment,
                                 TOKEN_VARIABLE, token);
}

}  // namespace quarvel::server
