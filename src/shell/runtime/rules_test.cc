// The runtime's pure decisions for a backend: which file an asset URL
// names, how an embedded page is served, how a page's file dialog is
// opened and answered, and what a download is saved as, and where.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/files.h"
#include "platform/testing/system.h"
#include "shell/runtime/downloads.h"
#include "shell/runtime/file_chooser.h"
#include "shell/runtime/schemes.h"
#include "shell/runtime/startup.h"

namespace quarvel::shell::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The first path segment is the key, kept as written, and the rest is percent-decoded into a path
// with exactly one leading slash, whether that slash came plain, encoded as %2F or not at all. A
// URL with nothing after the key but a slash still parses, to "/", which Runtime::asset_request
// answers with status 400.
TEST(AssetUrl, KeyAndDecodedAbsolutePathOnLocalhostOnly) {
  struct Case {
    std::optional<std::string> host, path;
    // Both are set or both empty in each row: the loop judges a refusal by the key alone and then
    // dereferences the file.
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
    // The URL text is the same in every row, so the outcome hangs on the host and path, handed
    // over already split.
    auto url = read_asset_url({"asset://...", c.host, c.path, std::nullopt});
    SCOPED_TRACE(c.path.value_or("(none)"));
    // An assertion, since a URL accepted against the table would otherwise dereference an empty
    // key below.
    ASSERT_EQ(url.has_value(), c.key.has_value());
    if (!url) continue;
    EXPECT_EQ(url->key, *c.key);
    EXPECT_EQ(url->path, *c.file);
  }
  // Hex digits count in either case: %7e and %7E both give a tilde.
  EXPECT_EQ(percent_decoded("%41%62c%7e%7E"), "Abc~~");
  // An empty text decodes to an empty text; only a broken escape, like the lone percent sign
  // below, gives nothing.
  EXPECT_EQ(percent_decoded(""), "");
  EXPECT_EQ(percent_decoded("%"), std::nullopt);
}

TEST(EmbeddedPage, ServedWithAFreshNonceNamedInItsPolicy) {
  const std::string markup = "<style nonce=\"__QUARVEL_STYLE_NONCE__\"></style>";
  // The first page carries a hash that must join the script-src of its policy; the second has
  // neither hash nor nonce marker, so its policy must come out untouched.
  std::vector<EmbeddedPage> pages = {{"/index.html", markup, {"AAA="}}, {"/plain.html", "<p>", {}}};
  const std::string base = "script-src 'self'; style-src 'self'";
  auto first = serve_page(pages, base, "/index.html");
  auto second = serve_page(pages, base, "/index.html");
  ASSERT_TRUE(first && second);
  // The text before the nonce, up to and including the opening quote, is 14 characters long, so
  // the nonce runs from index 14 to the next quote.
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
  // Pages are found by their exact path, leading slash included.
  EXPECT_FALSE(serve_page(pages, base, "index.html"));
}

TEST(FileChooser, TheDefaultPathPicksWhereTheChooserStarts) {
  fs::path dir = platform::testing::fresh_temp_folder("quarvel-chooser");
  // The accented name goes through path_from_utf8 because a plain narrow string would be read in
  // the platform's own encoding, which need not be UTF-8.
  const fs::path named = dir / platform::path_from_utf8("notes é.txt");
  // The unnamed stream closes at the end of this statement, so the file is on the disk before any
  // chooser looks for it.
  std::ofstream(named) << "x";
  const std::string folder = platform::path_to_utf8(dir);
  const std::string file = platform::path_to_utf8(named);
  // Never created: opening can then keep only the folder, while saving also takes "new.csv" as the
  // name to propose.
  const std::string missing = platform::path_to_utf8(dir / "new.csv");
  struct Case {
    const char* op;
    std::string path;
    // What exists decides these: a save fills the name and an open the file, never both in one
    // row.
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

  // In nlohmann's braces a list of pairs that start with a string becomes an object and other
  // lists become arrays, so "filters" here is an array of one object.
  auto open = file_chooser(bridge::file_dialog_request(
      "open", {{"multiple", true}, {"title", "Pick"}, {"filters", {{{"name", "Text"}, {"extensions", {"txt", "md"}}}}}}));
  EXPECT_EQ(open.mode, FileChooser::Mode::Open);
  EXPECT_TRUE(open.multiple);
  EXPECT_EQ(open.title, "Pick");
  ASSERT_EQ(open.filters.size(), 1u);
  EXPECT_EQ(open.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
  EXPECT_EQ(file_chooser(bridge::file_dialog_request("open", {{"directory", true}})).mode,
            FileChooser::Mode::OpenFolder);
  // The directory flag counts for an open only; a save stays a save.
  EXPECT_EQ(file_chooser(bridge::file_dialog_request("save", {{"directory", true}})).mode, FileChooser::Mode::Save);
}

TEST(FileChooser, TheAnswerIsAPathAListOrNull) {
  using Paths = std::optional<std::vector<std::string>>;
  // A dialog for one file answers with the first path alone, as a string and not as a list.
  EXPECT_EQ(chosen_answer(false, Paths{{"/a", "/b"}}), "/a");
  EXPECT_EQ(chosen_answer(true, Paths{{"/a", "/b"}}), json({"/a", "/b"}));
  // The vector is spelled out so that the optional holds an empty list. That stays an empty array
  // for a multiple choice, but becomes null for a single one.
  EXPECT_EQ(chosen_answer(true, Paths{std::vector<std::string>{}}), json::array());
  EXPECT_EQ(chosen_answer(false, Paths{std::vector<std::string>{}}), nullptr);
  // No list at all gives null in both modes, unlike the empty list above.
  EXPECT_EQ(chosen_answer(false, std::nullopt), nullptr);
  EXPECT_EQ(chosen_answer(true, std::nullopt), nullptr);
}

TEST(FileChooser, ExtensionsMatchInAnyLetterCase) {
  // Each ASCII letter turns into a class of its two cases, while digits and letters beyond ASCII
  // stay as they are. A lone star is taken as the glob for every file and gets no "*." in front.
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
TEST(DownloadName, OneFileNameNeverAPathOrAHiddenFile) {
  // Well past the limit of 200 bytes that the rows below show: 196 letters and the 4 bytes of
  // ".csv" make 200, so the stem is shortened and the extension kept.
  const std::string long_stem(300, 'a');
  std::string accents;
  // 300 bytes in all. The cut at 196 bytes leaves 98 whole characters before ".csv".
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";  // é, two bytes
  struct Case {
    std::string suggested, name;
  } cases[] = {
      {"export.csv", "export.csv"},
      {"r\xC3\xA9sum\xC3\xA9 \xCE\xB4" "18O.csv", "r\xC3\xA9sum\xC3\xA9 \xCE\xB4" "18O.csv"},
      {"../../.bashrc", "_.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"runs\\2024\\a.csv", "runs_2024_a.csv"},
      {".htaccess", "htaccess"},
      {"report.pdf. ", "report.pdf"},
      {"a:b*c?\"d<e>f|g.csv", "a_b_c__d_e_f_g.csv"},
      {"tab\tline\nend\x7f.csv", "tab_line_end_.csv"},
      {"\xFF\xFE.csv", "__.csv"},                 // not UTF-8
      {"", "download"},
      {" . .. ", "download"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com1.log", "_Com1.log"},
      {"lpt9", "_lpt9"},
      {"com10.log", "com10.log"},
      {"console.txt", "console.txt"},
      {long_stem + ".csv", std::string(196, 'a') + ".csv"},
      {accents + ".csv", accents.substr(0, 196) + ".csv"},   // cut between characters
      {"\xC3\xA9" + long_stem, "\xC3\xA9" + std::string(198, 'a')},
      {"a." + long_stem, "a." + std::string(198, 'a')},
  };
  // In "../../.bashrc" the leading dots go and each slash becomes an underscore, giving
  // "_.._.bashrc". Device names such as CON get an underscore in front in any letter case, with or
  // without an extension, but com10 is not one of them.
  for (const auto& c : cases) EXPECT_EQ(download_name(c.suggested), c.name) << c.suggested;
  // 199 bytes and a two-byte character make 201. A cut at 200 would leave half a character, so the
  // whole character is dropped and 199 bytes remain.
  std::string odd_cut(199, 'a');
  odd_cut += "\xC3\xA9";  // the cut falls inside the last character
  EXPECT_EQ(download_name(odd_cut), std::string(199, 'a'));
}

TEST(NumberedName, TheNumberGoesBeforeTheExtension) {
  struct Case {
    std::string name;
    // Zero leaves the name as it is, so a caller can count up from it and try the plain name
    // first.
    unsigned number;
    std::string numbered;
  } cases[] = {
      {"export.csv", 0, "export.csv"},     {"export.csv", 1, "export (1).csv"},
      {"export.csv", 12, "export (12).csv"}, {"data.tar.gz", 2, "data (2).tar.gz"},
      {"DATA.TAR.XZ", 1, "DATA (1).TAR.XZ"}, {"x.tar", 1, "x (1).tar"},
      {"a.b.c", 1, "a.b (1).c"},           {"README", 3, "README (3)"},
      {".profile", 1, ".profile (1)"},
  };
  // A compressed tar's double ending moves as one, as in "data (2).tar.gz", but "a.b.c" splits at
  // its last dot only. The dot that begins ".profile" starts no extension.
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.number), c.numbered) << c.name << " " << c.number;
}

TEST(DownloadsFolder, TheDesktopsThenTheHomeFolder) {
  using platform::testing::ScopedEnv;
  ScopedEnv home("HOME", "/home/ana");
  ScopedEnv profile("USERPROFILE", "C:\\Users\\ana");
  EXPECT_EQ(downloads_folder("/home/ana/T\xC3\xA9l\xC3\xA9chargements"),
            platform::path_from_utf8("/home/ana/T\xC3\xA9l\xC3\xA9chargements"));
  EXPECT_EQ(downloads_folder(std::nullopt), fs::path("/home/ana"));
  // An empty folder from the desktop counts as none.
  EXPECT_EQ(downloads_folder(""), fs::path("/home/ana"));
  {
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(downloads_folder(std::nullopt), fs::path("C:\\Users\\ana"));
    // Declared only now, because the check above still needs the profile folder.
    ScopedEnv no_profile("USERPROFILE", "");
    // With every source unset or empty there is no folder, and Runtime::download_destination then
    // reports the download as failed.
    EXPECT_EQ(downloads_folder(std::nullopt), std::nullopt);
  }
}

TEST(DownloadFiles, APartialFileIsHiddenBesideItsPlaceAndSavedUnderAFreeName) {
  fs::path folder = platform::testing::fresh_temp_folder("download-files");
  fs::path downloads = folder / "Downloads";  // made when missing
  auto partial = make_partial(downloads, "export.csv");
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(partial->parent_path(), downloads);
  std::string name = partial->filename().string();
  // ".export.csv." takes 12 characters and ".part" 5, so a size of 33 leaves 16 between them to
  // tell one partial file from another.
  EXPECT_TRUE(name.starts_with(".export.csv.") && name.ends_with(".part") && name.size() == 33) << name;
  auto other = make_partial(downloads, "export.csv");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *partial);

  // Takes the plain name first, so that both saves below must step aside: the first finds (1)
  // free, the second finds (1) taken and goes on to (2).
  ASSERT_TRUE(platform::write_file(downloads / "export.csv", "mine"));
  ASSERT_TRUE(platform::write_file(*partial, "first"));
  ASSERT_TRUE(platform::write_file(*other, "second"));
  EXPECT_EQ(save_partial(*partial, "export.csv").value(), downloads / "export (1).csv");
  EXPECT_EQ(save_partial(*other, "export.csv").value(), downloads / "export (2).csv");
  EXPECT_EQ(platform::read_file(downloads / "export.csv").value(), "mine");
  EXPECT_EQ(platform::read_file(downloads / "export (1).csv").value(), "first");
  EXPECT_EQ(platform::read_file(downloads / "export (2).csv").value(), "second");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(downloads)) names.insert(entry.path().filename().string());
  // The exact set also shows that saving moves the partial files and leaves no copy behind.
  EXPECT_EQ(names, (std::set<std::string>{"export.csv", "export (1).csv", "export (2).csv"}));

  // A partial file that has gone: an error, nothing made.
  auto gone = save_partial(*partial, "export.csv");
  // The first save above already moved this partial file away.
  EXPECT_FALSE(gone);
  auto third = make_partial(downloads, "x.csv");
  ASSERT_TRUE(third);
  discard_partial(*third);
  EXPECT_FALSE(fs::exists(*third));
  // Where no folder can be made (a file is in its way): an error.
  EXPECT_FALSE(make_partial(downloads / "export.csv" / "sub", "a.csv"));
  fs::remove_all(folder);
}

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
  // The argument counts at any position, but must match whole: no value, other letter case or
  // added space.
  for (const auto& [args, automation] : cases) {
    EXPECT_EQ(read_backend_options(args).automation, automation) << ::testing::PrintToString(args);
  }
  // Only the arguments are passed in; the executable and the environment come from the running
  // process. An argument with a space stays one argument.
  StartupRecord record = record_startup({"--x", "two words"});
  EXPECT_EQ(record.args, (std::vector<std::string>{"--x", "two words"}));
  EXPECT_FALSE(record.executable.empty());
  EXPECT_FALSE(record.environment.empty());
}

}  // namespace
}  // namespace quarvel::shell::runtime
