// The runtime's pure decisions for a backend: which file an asset URL
// names, how an embedded page is served, and how a page's file dialog is
// opened and answered.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/testing/system.h"
#include "shell/runtime/file_chooser.h"
#include "shell/runtime/schemes.h"
#include "shell/runtime/startup.h"

namespace quarvel::shell::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(AssetUrl, KeyAndDecodedAbsolutePathOnLocalhostOnly) {
  struct Case {
    std::optional<std::string> host, path;
    std::optional<std::string> key, file;  // nothing: refused
  } cases[] = {
      {"localhost", "/k3y/tmp/a.txt", "k3y", "/tmp/a.txt"},
      {"LocalHost", "/k3y/tmp/a.txt", "k3y", "/tmp/a.txt"},
      {"localhost", "/k3y/%2Ftmp%2Fnotes%20%C3%A9.txt", "k3y", "/tmp/notes \xC3\xA9.txt"},  // encoded whole
      {"localhost", "/k3y/C%3A%5Cdata%5Ca.csv", "k3y", "/C:\\data\\a.csv"},
      {"localhost", "/k3y/", "k3y", "/"},
      {"localhost", "k3y/tmp/a.txt", "k3y", "/tmp/a.txt"},
      {"localhost", "/k%33y/a", "k%33y", "/a"},  // the key as it was written
      {"localhost", "/k3y", std::nullopt, std::nullopt},
      {"localhost", "/k3y/a%2", std::nullopt, std::nullopt},
      {"localhost", "/k3y/a%zz", std::nullopt, std::nullopt},
      {"localhost", "/k3y/a%00b", std::nullopt, std::nullopt},
      {"example.org", "/k3y/a", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // did not parse
  };
  for (const auto& c : cases) {
    auto url = read_asset_url({"asset://...", c.host, c.path, std::nullopt});
    SCOPED_TRACE(c.path.value_or("(none)"));
    ASSERT_EQ(url.has_value(), c.key.has_value());
    if (!url) continue;
    EXPECT_EQ(url->key, *c.key);
    EXPECT_EQ(url->path, *c.file);
  }
  EXPECT_EQ(percent_decoded("%41%62c%7e%7E"), "Abc~~");
  EXPECT_EQ(percent_decoded(""), "");
  EXPECT_EQ(percent_decoded("%"), std::nullopt);
}

TEST(EmbeddedPage, ServedWithAFreshNonceNamedInItsPolicy) {
  const std::string markup = "<style nonce=\"__QUARVEL_STYLE_NONCE__\"></style>";
  std::vector<EmbeddedPage> pages = {{"/index.html", markup, {"AAA="}}, {"/plain.html", "<p>", {}}};
  const std::string base = "script-src 'self'; style-src 'self'";
  auto first = serve_page(pages, base, "/index.html");
  auto second = serve_page(pages, base, "/index.html");
  ASSERT_TRUE(first && second);
  std::string nonce = first->body.substr(14, first->body.find('"', 14) - 14);
  EXPECT_EQ(nonce.size(), 24u);
  EXPECT_EQ(first->body, "<style nonce=\"" + nonce + "\"></style>");
  EXPECT_EQ(first->content_policy, "script-src 'self' 'sha256-AAA='; style-src 'self' 'nonce-" + nonce + "'");
  EXPECT_NE(first->body, second->body) << "a nonce is never served twice";
  auto plain = serve_page(pages, base, "/plain.html");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "<p>");
  EXPECT_EQ(plain->content_policy, base);
  EXPECT_FALSE(serve_page(pages, base, "/missing.html"));
  EXPECT_FALSE(serve_page(pages, base, "index.html"));
}

TEST(FileChooser, TheDefaultPathPicksWhereTheChooserStarts) {
  fs::path dir = platform::testing::fresh_temp_folder("quarvel-chooser");
  const fs::path named = dir / platform::path_from_utf8("notes é.txt");
  std::ofstream(named) << "x";
  const std::string folder = platform::path_to_utf8(dir);
  const std::string file = platform::path_to_utf8(named);
  const std::string missing = platform::path_to_utf8(dir / "new.csv");
  struct Case {
    const char* op;
    std::string path;
    std::string folder, name, file;
  } cases[] = {
      {"open", "", "", "", ""},
      {"open", folder, folder, "", ""},
      {"open", file, folder, "", file},
      {"open", missing, folder, "", ""},
      {"save", file, folder, "notes é.txt", ""},
      {"save", missing, folder, "new.csv", ""},
      {"save", folder, folder, "", ""},
      {"save", folder + "/gone/", "", "gone", ""},  // neither a folder there nor a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    FileChooser chooser = file_chooser(bridge::file_dialog_request(c.op, {{"defaultPath", c.path}}));
    EXPECT_EQ(chooser.folder, c.folder);
    EXPECT_EQ(chooser.name, c.name);
    EXPECT_EQ(chooser.file, c.file);
  }
  fs::remove_all(dir);

  auto open = file_chooser(bridge::file_dialog_request(
      "open", {{"multiple", true}, {"title", "Pick"}, {"filters", {{{"name", "Text"}, {"extensions", {"txt", "md"}}}}}}));
  EXPECT_EQ(open.mode, FileChooser::Mode::Open);
  EXPECT_TRUE(open.multiple);
  EXPECT_EQ(open.title, "Pick");
  ASSERT_EQ(open.filters.size(), 1u);
  EXPECT_EQ(open.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
  EXPECT_EQ(file_chooser(bridge::file_dialog_request("open", {{"directory", true}})).mode,
            FileChooser::Mode::OpenFolder);
  EXPECT_EQ(file_chooser(bridge::file_dialog_request("save", {{"directory", true}})).mode, FileChooser::Mode::Save);
}

TEST(FileChooser, TheAnswerIsAPathAListOrNull) {
  using Paths = std::optional<std::vector<std::string>>;
  EXPECT_EQ(chosen_answer(false, Paths{{"/a", "/b"}}), "/a");
  EXPECT_EQ(chosen_answer(true, Paths{{"/a", "/b"}}), json({"/a", "/b"}));
  EXPECT_EQ(chosen_answer(true, Paths{std::vector<std::string>{}}), json::array());
  EXPECT_EQ(chosen_answer(false, Paths{std::vector<std::string>{}}), nullptr);
  EXPECT_EQ(chosen_answer(false, std::nullopt), nullptr);
  EXPECT_EQ(chosen_answer(true, std::nullopt), nullptr);
}

TEST(FileChooser, ExtensionsMatchInAnyLetterCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"csv", "*.[cC][sS][vV]"},
      {"TXT", "*.[tT][xX][tT]"},
      {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"mp3", "*.[mM][pP]3"},
      {"*", "*"},
      {"a*?[]", "*.[aA][*][?][[][]]"},  // glob characters stand for themselves
      {"é", "*.é"},
  };
  for (const auto& [extension, glob] : cases) EXPECT_EQ(any_case_glob(extension), glob) << extension;
}

// Only the exact argument turns automation on; the other arguments are the
// relaunch's to pass on, whatever they look like.
TEST(BackendOptions, OnlyTheExactArgumentAllowsADriver) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, false},
      {{"--automation"}, true},
      {{"--first", "two words", "--automation"}, true},
      {{"--automation=1"}, false},
      {{"-automation"}, false},
      {{"--Automation"}, false},
      {{"automation"}, false},
      {{" --automation"}, false},
  };
  for (const auto& [args, automation] : cases) {
    EXPECT_EQ(read_backend_options(args).automation, automation) << ::testing::PrintToString(args);
  }
  StartupRecord record = record_startup({"--x", "two words"});
  EXPECT_EQ(record.args, (std::vector<std::string>{"--x", "two words"}));
  EXPECT_FALSE(record.executable.empty());
  EXPECT_FALSE(record.environment.empty());
}

}  // namespace
}  // namespace quarvel::shell::runtime
