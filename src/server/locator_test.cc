/*
 * Checks how paths are quoted, how the app folder is derived and in which order the server
 * executable is searched for. The search tests build real entries in a temporary folder, run
 * locate_server with log functions that collect their lines, and compare both the location and the
 * lines printed. Expected log lines are built with quoted_path itself, so its exact output is
 * pinned down separately by the first test, against literal strings.
 */
#include "server/locator.h"

#include <gtest/gtest.h>

#include "server/contract.h"
#include "server/testing/fake_services.h"

namespace quarvel::server {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A path from UTF-8 text, as the shell's own paths are made.
fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Quotes, backslashes and unprintable characters must come out escaped, while a single quote and
// printable text beyond ASCII stay as they are.
TEST(QuotedPath, EscapesWhatWouldNotReadBackPlainly) {
  // The row with the NUL passes its length, 5, because a string built from the bare literal would
  // end after "nul".
  struct Case {
    std::string path, quoted;
  } cases[] = {
      {"/opt/Quarvel", R"("/opt/Quarvel")"},
      {R"(C:\Apps\Q)", R"("C:\\Apps\\Q")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {"tab\there\nline\rret", R"("tab\there\nline\rret")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"bell\x07" "del\x7f", R"("bell\u{7}del\u{7f}")"},
      {"Données/é/日本", "\"Données/é/日本\""},
      {"e\xcc\x81", R"("e\u{301}")"},                 // combining accent
      {"a\xe2\x80\xa8" "b", R"("a\u{2028}b")"},       // line separator
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_path(utf8_path(c.path)), c.quoted) << c.path;

  // What is not text in the system's own form of paths shows as escapes.
#ifdef _WIN32
  EXPECT_EQ(quoted_path(fs::path(L"bad\xD800x\xDC00")), R"("bad\u{d800}x\u{dc00}")");
#else
  EXPECT_EQ(quoted_path(fs::path("bad\xff\xc3")), R"("bad\xFF\xC3")");
#endif
}

// The four inputs cover an ordinary parent, a root parent that must be kept, a bare name whose
// parent is empty, and an unknown executable.
TEST(AppFolder, IsTheExecutablesFolderOrTheCurrentOne) {
  EXPECT_EQ(app_folder(fs::path("/opt/quarvel/quarvel")), fs::path("/opt/quarvel"));
  EXPECT_EQ(app_folder(fs::path("/quarvel")), fs::path("/"));
  EXPECT_EQ(app_folder(fs::path("quarvel")), fs::path("."));
  EXPECT_EQ(app_folder(std::nullopt), fs::path("."));
}

// Each row holds entries that compete with one another, or that must not count, so swapping two
// steps of the search changes the outcome of some row.
TEST(LocateServer, FollowsTheSearchOrder) {
  const std::string name = server_executable_name();
  const std::string legacy = legacy_server_executable_name();
  struct Case {
    std::vector<std::string> entries;  // files to create; a trailing "/" makes a folder
    std::string executable;            // chosen, relative to the app folder
    std::string working_folder;
    LaunchMode mode;
  } cases[] = {
      {{"binaries/backend/" + name, "binaries/backend/" + legacy},
       "binaries/backend/" + name, "binaries/backend", LaunchMode::Standalone},
      // The first server folder holding either name wins over later ones.
      {{"binaries/backend/" + legacy, "resources/binaries/backend/" + name, "backend/" + name},
       "binaries/backend/" + legacy, "binaries/backend", LaunchMode::StandaloneLegacy},
      {{"resources/binaries/backend/" + name, "backend/" + name},
       "resources/binaries/backend/" + name, "resources/binaries/backend", LaunchMode::Standalone},
      {{"backend/" + legacy + "/", name}, "backend/" + legacy, "backend", LaunchMode::StandaloneLegacy},
      // Server folders without either name do not count.
      {{"binaries/backend/other", legacy, name}, name, "", LaunchMode::OneFile},
      {{"binaries/" + name, legacy}, "binaries/" + name, "", LaunchMode::OneFile},
      {{"binaries/" + legacy, legacy}, legacy, "", LaunchMode::OneFile},
      {{"binaries/" + legacy}, "binaries/" + legacy, "", LaunchMode::OneFile},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so entries of an earlier row cannot be found by a later one.
    TempFolder app("locate");
    for (const auto& entry : c.entries) {
      if (entry.ends_with("/")) {
        // A folder bearing the executable's name is accepted too, as the search only asks whether
        // an entry exists.
        fs::create_directories(app.path / entry);
      } else {
        app.touch(entry);
      }
    }
    // Both log functions write to this one list, so a stray error line makes the comparison at the
    // end fail.
    std::vector<std::string> lines;
    ServerServices services;
    services.log = [&](std::string_view line) { lines.emplace_back(line); };
    services.log_error = [&](std::string_view line) { lines.push_back("err " + std::string(line)); };

    auto found = locate_server(app.path, services);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->executable, app.path / c.executable);
    // Joining an empty path would add a trailing separator, and "app/" does not compare equal to
    // "app"; hence the separate case for rows that expect the app folder itself.
    EXPECT_EQ(found->working_folder, c.working_folder.empty() ? app.path : app.path / c.working_folder);
    EXPECT_EQ(found->mode, c.mode);

    // The mode decides the lines: two for Standalone, one for each of the others. The single-file
    // line names the executable, the legacy line only its folder.
    std::vector<std::string> expected;
    switch (c.mode) {
      case LaunchMode::Standalone:
        expected = {"[FastAPI] Mode STANDALONE detecte: " + quoted_path(found->working_folder),
                    "[FastAPI] Lancement backend: " + quoted_path(found->executable)};
        break;
      case LaunchMode::StandaloneLegacy:
        expected = {"[FastAPI] Mode STANDALONE (legacy) detecte: " + quoted_path(found->working_folder)};
        break;
      case LaunchMode::OneFile:
        expected = {"[FastAPI] Mode ONEFILE detecte: " + quoted_path(found->executable)};
        break;
    }
    EXPECT_EQ(lines, expected) << c.executable;
  }
}

// The search must not follow links: one whose target does not exist is still chosen, and trouble
// with it is left to the launch.
TEST(LocateServer, ADanglingLinkIsAnEntryToo) {
  TempFolder app("dangling");
  fs::create_directories(app.path / "backend");
  // Creating links can be refused, for example for lack of rights; the error code turns that into
  // a skipped test where the other overload would throw.
  std::error_code no_links;
  fs::create_symlink(app.path / "nowhere", app.path / "backend" / server_executable_name(), no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
  ServerServices services;
  // log_error stays unset because a successful search does not call it; calling an empty
  // std::function would throw.
  services.log = [](std::string_view) {};
  auto found = locate_server(app.path, services);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->executable, app.path / "backend" / server_executable_name());
}

// A failed search must return the text without the "[ERREUR] " prefix, print it once with the
// prefix on the error log, and leave the ordinary log empty.
TEST(LocateServer, NothingFoundNamesTheAppFolder) {
  TempFolder parent("missing");
  // The backslash makes the quoting visible in the message. On Windows it separates two folders,
  // elsewhere it is part of a single name; create_directories copes with both.
  fs::path app = parent.path / R"(Apps\Q)";
  // An existing but empty server folder must not be enough for a match.
  fs::create_directories(app / "binaries" / "backend");
  std::vector<std::string> out, err;
  ServerServices services;
  services.log = [&](std::string_view line) { out.emplace_back(line); };
  services.log_error = [&](std::string_view line) { err.emplace_back(line); };

  auto found = locate_server(app, services);
  ASSERT_FALSE(found);
  const std::string text = "Backend introuvable (ni standalone ni onefile) dans \"" +
                           testing::doubled_backslashes(app) + "\"";
  EXPECT_EQ(found.error(), text);
  EXPECT_EQ(err, std::vector<std::string>{"[ERREUR] " + text});
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace quarvel::server
