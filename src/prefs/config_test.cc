/*
 * Runs the language store against a throw-away folder and an in-memory registry, checking the
 * returned record, the bytes on disk, the mirror value and the exact log lines. The fixture hands
 * save_config and load_config a ConfigEnv whose callbacks read its own fields, so a test sets
 * those fields first and inspects them after the call. A load tries the registry, the user file,
 * the packaged file and the default in that order, so reaching a later step takes a registry
 * without a readable value. The log lines tell which step answered and whether the save behind it
 * succeeded. The last tests cover the path rules and the registry outside Windows.
 */
#include "prefs/config.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/error.h"
#include "platform/testing/memory_registry.h"
#include "platform/testing/system.h"

namespace quarvel::prefs {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::RegistryValue;
using platform::testing::MemoryRegistry;
namespace reg_type = platform::reg_type;

// The exact form format_config gives "fr": two-space indent, LF line ends, and no line feed after
// the closing brace.
const std::string kDefaultFile = "{\n  \"language\": \"fr\"\n}";
// Logged before the default is saved. Followed by "Saved language: fr" it means the save worked;
// standing alone it means the save was refused.
const std::string kDefaultLine = "[Config] Aucun config.json, creation du defaut (fr)";

// Makes the parent folders too, so a test can place a file anywhere under the root. The ASSERT
// only leaves this helper: the calling test records the failure but runs on.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Gives nothing for a missing path or a folder, so comparing with a string also proves that the
// file exists. An empty file gives an empty string: the stream insertion then sets failbit, but
// str() still answers. A link to a regular file is followed.
std::optional<std::string> read_file(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sorted, because directory_iterator promises no order. Tests compare the whole list to show that
// a save left no stray file beside config.json.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Owns the state the store sees through env(). Tests that loop over cases call reset() for each
// one, so that no file, mirror value or log line of one case can satisfy the checks of the next.
class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::testing::fresh_temp_folder("quarvel-prefs-");
    reset();
  }
  // Uses the error_code overload so that a failed cleanup does not throw. A test that makes
  // something unwritable must undo it first, or the folder stays behind.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A fresh world: empty per-user folder, empty application folder, empty
  // registry, no log lines.
  void reset() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    // Also brings back root_ itself. The "local" folder is left out on purpose of the checks: a
    // save has to create the whole per-user path.
    fs::create_directories(app_dir());
    // Assigned in place, so a ConfigEnv made earlier still refers to a live registry. The write
    // count and the fail_writes switch start over with it.
    registry_ = MemoryRegistry();
    lines_.clear();
    // With LOCALAPPDATA set, config_file_path stops at its first variable, and the real
    // environment is not consulted.
    vars_ = {{"LOCALAPPDATA", (root_ / "local").string()}};
    // No such file is created: load_packaged uses only the parent folder of this path.
    exe_ = app_dir() / "quarvel";
  }

  // The result refers to registry_ and its callbacks capture this, so it must not outlive the
  // fixture. Later changes to vars_, exe_ or registry_ are seen through it, since nothing is
  // copied here.
  ConfigEnv env() {
    return ConfigEnv{
        registry_,
        [this](const std::string& name) -> std::optional<std::string> {
          auto found = vars_.find(name);
          if (found == vars_.end()) return std::nullopt;
          return found->second;
        },
        [this] { return exe_; },
        [this](std::string_view line) { lines_.emplace_back(line); },
    };
  }

  fs::path app_dir() const { return root_ / "app"; }
  fs::path user_folder() const { return root_ / "local" / "Quarvel"; }
  // Must agree with what config_file_path builds from the LOCALAPPDATA value set in reset().
  fs::path user_file() const { return user_folder() / "config.json"; }

  // Gives nothing both when the value is absent and when its type is not text; tests that must
  // tell these apart look at registry_ directly.
  std::optional<std::string> registry_code() const {
    auto value = registry_.get("Software\\Quarvel", "Language");
    if (!value) return std::nullopt;
    return platform::registry_text(*value);
  }
  // Plants a value behind the store's back. It does not count in writes(), so that counter
  // reflects the store's own writes.
  void set_registry_code(const std::string& code) {
    registry_.set("Software\\Quarvel", "Language",
                  RegistryValue{reg_type::sz, platform::registry_sz_data(code)});
  }

  fs::path root_;
  MemoryRegistry registry_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> vars_;
  // Without a value it stands for an executable path the system cannot tell.
  std::optional<fs::path> exe_;
};

using Lines = std::vector<std::string>;

// ---- Saving -------------------------------------------------------------

TEST_F(ConfigStore, SaveWritesTheExactFormAndMirrorsTheCode) {
  struct Case {
    std::string code;
    std::string file;
  };
  const Case cases[] = {
      {"fr", kDefaultFile},
      {"en", "{\n  \"language\": \"en\"\n}"},
      {"", "{\n  \"language\": \"\"\n}"},
      // Non-ASCII stays UTF-8; only what JSON requires is escaped.
      {"é日本😀", "{\n  \"language\": \"é日本😀\"\n}"},
      {"a\"b\\c/d\n\t\x01", "{\n  \"language\": \"a\\\"b\\\\c/d\\n\\t\\u0001\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    reset();
    Result<void> saved = save_config(AppConfig{c.code}, env());
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(read_file(user_file()), c.file);
    auto value = registry_.get("Software\\Quarvel", "Language");
    ASSERT_TRUE(value.has_value());
    // Checked apart from the text, because registry_text also reads REG_EXPAND_SZ and REG_MULTI_SZ
    // values.
    EXPECT_EQ(value->type, reg_type::sz);
    EXPECT_EQ(platform::registry_text(*value), c.code);
    EXPECT_EQ(lines_, Lines{"[Config] Saved language: " + c.code});
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(folder_entries(user_folder()), std::vector<std::string>{"config.json"});
  }
}

TEST_F(ConfigStore, RegistryValueIsUtf16WithOneTerminatingNul) {
  ASSERT_TRUE(save_config(AppConfig{"fé"}, env()).ok());
  auto value = registry_.get("Software\\Quarvel", "Language");
  ASSERT_TRUE(value.has_value());
  // "fé" is three bytes in UTF-8 but two UTF-16 units, 0x0066 and 0x00E9. Stored low byte first
  // with a zero unit after them, they make six bytes.
  EXPECT_EQ(value->data, (std::vector<std::uint8_t>{'f', 0, 0xE9, 0, 0, 0}));

  reset();
  ASSERT_TRUE(save_config(AppConfig{""}, env()).ok());
  // An empty code still stores its terminator, so the value holds two bytes rather than none.
  EXPECT_EQ(registry_.get("Software\\Quarvel", "Language")->data, (std::vector<std::uint8_t>{0, 0}));
}

// What the file layer answers for a link named where the file should be.
std::string link_refused_text() {
#ifdef _WIN32
  return platform::system_error_text(1921);  // ERROR_CANT_RESOLVE_FILENAME
#else
  // POSIX gives ELOOP when an open with O_NOFOLLOW finds a symbolic link as the last part of the
  // path.
  return platform::system_error_text(ELOOP);
#endif
}

TEST_F(ConfigStore, SaveReplacesAnExistingFileAndNeverFollowsALink) {
  write_file(user_file(), "{\"language\": \"de\", \"old\": true}\n");
  ASSERT_TRUE(save_config(AppConfig{"en"}, env()).ok());
  // The whole text is compared, so the "old" member of the previous file must be gone: a save
  // replaces the document and does not merge into it.
  EXPECT_EQ(read_file(user_file()), "{\n  \"language\": \"en\"\n}");

  // A link in the file's place, to a file or to nowhere yet: neither is
  // written through, read through, or replaced.
  fs::path elsewhere = root_ / "elsewhere" / "precious.json";
  write_file(elsewhere, "{\"language\": \"de\"}");
  // The second target does not exist. An open that followed the link would create new.json, which
  // the last check of the loop would catch.
  for (const fs::path& target : {elsewhere, root_ / "elsewhere" / "new.json"}) {
    fs::remove(user_file());
    // Creating links can need a privilege on Windows, so a failure here skips the test instead of
    // failing it.
    std::error_code no_links;
    fs::create_symlink(target, user_file(), no_links);
    if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
    // A code that appears nowhere else in this test. save_config writes the mirror only after the
    // file, so a refused file must leave "it" in place.
    set_registry_code("it");
    lines_.clear();
    Result<void> saved = save_config(AppConfig{"en"}, env());
    ASSERT_FALSE(saved.ok()) << target;
    EXPECT_EQ(saved.error(), "Failed to write config: " + link_refused_text());
    EXPECT_EQ(registry_code(), "it") << "the mirror is left as it was";
    // Without this the load would answer "it" from the registry and not get as far as the link.
    registry_ = MemoryRegistry();
    EXPECT_EQ(load_config(env()).language, "fr") << "the link read as a missing file";
    // Only the default line: the load then tries to save "fr", meets the same link and is refused,
    // so no "Saved" line follows.
    EXPECT_EQ(lines_, Lines{kDefaultLine});
    EXPECT_TRUE(fs::is_symlink(user_file()));
    EXPECT_EQ(read_file(elsewhere), "{\"language\": \"de\"}");
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "new.json"));
  }
}

#ifndef _WIN32
TEST_F(ConfigStore, AFolderOfAnotherUsersIsNeitherReadNorWritten) {
  // Root also makes the test sharper: file modes do not stop it, so a refusal has to come from the
  // ownership check.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  // Another user made the folder (in a shared current folder, say), with a
  // file of theirs and a link to a file of ours.
  fs::path ours = root_ / "ours.txt";
  write_file(ours, "precious");
  write_file(user_file(), "{\"language\": \"en\"}");
  // Only the folder changes hands; the file in it still belongs to this process. The check looks
  // at the parent folder, so that is enough for both reading and writing to be refused.
  ASSERT_EQ(::chown(user_folder().c_str(), 65534, 65534), 0);
  lines_.clear();
  EXPECT_EQ(load_config(env()).language, "fr") << "their file is not read";
  EXPECT_EQ(lines_, Lines{kDefaultLine});
  Result<void> saved = save_config(AppConfig{"de"}, env());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Failed to write config: " + platform::system_error_text(EACCES));
  EXPECT_EQ(read_file(user_file()), "{\"language\": \"en\"}");

  fs::remove(user_file());
  fs::create_symlink(ours, user_file());
  // This load also tries to save the default, so the check on the target below covers that attempt
  // as well as the explicit save.
  EXPECT_EQ(load_config(env()).language, "fr");
  EXPECT_FALSE(save_config(AppConfig{"de"}, env()).ok());
  EXPECT_EQ(read_file(ours), "precious");

  // Our own folder reached through a link of ours is ours.
  fs::remove_all(user_folder());
  fs::create_directories(root_ / "kept" / "Quarvel");
  // The link is made by this process and leads to a folder of its own, so both owners match and
  // the save goes through to the folder behind it.
  fs::create_directory_symlink(root_ / "kept" / "Quarvel", user_folder());
  EXPECT_TRUE(save_config(AppConfig{"de"}, env()).ok());
  EXPECT_EQ(read_file(root_ / "kept" / "Quarvel" / "config.json"), "{\n  \"language\": \"de\"\n}");
  // A link of another user's to our folder is not.
  ASSERT_EQ(::lchown(user_folder().c_str(), 65534, 65534), 0);
  // The folder behind the link still has the right owner; lchown changed only the link. The
  // refusal shows that the owner of the link counts too.
  EXPECT_EQ(save_config(AppConfig{"en"}, env()).error(),
            "Failed to write config: " + platform::system_error_text(EACCES));
}
#endif

TEST_F(ConfigStore, SaveReportsAFileWhereTheFolderShouldBe) {
  // Puts a regular file at the folder's path, so save_config stops at create_directories, before
  // it formats or writes anything.
  write_file(user_folder(), "not a folder");
  set_registry_code("de");

  Result<void> saved = save_config(AppConfig{"en"}, env());
  ASSERT_FALSE(saved.ok());
  // The system's own description of what making that folder meets.
  std::error_code expected;
  // Repeats the failing call to learn the expected error, since the code can differ between
  // systems and libraries.
  fs::create_directories(user_folder(), expected);
  ASSERT_TRUE(expected);
  EXPECT_EQ(saved.error(), "Failed to create config directory: " + platform::system_error_text(expected));
  EXPECT_EQ(read_file(user_folder()), "not a folder");
  EXPECT_EQ(registry_code(), "de");
  EXPECT_TRUE(lines_.empty());

  // A load still yields a record: the registry's code, its rewrite failing quietly.
  EXPECT_EQ(load_config(env()).language, "de");
  EXPECT_EQ(lines_, Lines{"[Config] Loaded from registry: language=de"});

  // Drops the mirror so that the next load falls through to the default, whose save fails in the
  // same way and leaves the mirror absent.
  registry_ = MemoryRegistry();
  lines_.clear();
  EXPECT_EQ(load_config(env()).language, "fr");
  EXPECT_EQ(lines_, Lines{kDefaultLine});
  EXPECT_EQ(registry_code(), std::nullopt);
}

TEST_F(ConfigStore, SaveReportsAFolderWhereTheFileShouldBe) {
  // Makes config.json itself a folder. Creating the parent then succeeds, and the save fails one
  // step later, at the write.
  fs::create_directories(user_file());
  set_registry_code("de");

  Result<void> saved = save_config(AppConfig{"en"}, env());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Failed to write config: " + platform::testing::folder_as_file_text());
  EXPECT_TRUE(fs::is_directory(user_file()));
  EXPECT_EQ(registry_code(), "de");
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(folder_entries(user_folder()), std::vector<std::string>{"config.json"});
}

// Makes `folder` refuse new files: by its mode, or where the mode does not
// stop this process (root), by the immutable attribute. Returns the error a
// write then meets, or 0 when neither works here.
int make_unwritable(const fs::path& folder) {
  // True when a new file cannot be created. When it can, the probe file stays behind and the
  // caller has to remove it.
  auto refuses = [&] { return !std::ofstream(folder / "probe"); };
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // The mode stopped this process, so a write will meet EACCES.
  if (refuses()) return EACCES;
  fs::permissions(folder, fs::perms::owner_all);
  // The probe must go before the attribute is set: an immutable folder would not let it be
  // removed, and opening a probe that already exists could succeed there, hiding the refusal of
  // new files.
  fs::remove(folder / "probe");
  // The exit status alone is not trusted: the folder is probed again, and only a real refusal
  // counts. An immutable folder answers EPERM, unlike the EACCES of a mode.
  if (std::system(("chattr +i '" + folder.string() + "' 2>/dev/null").c_str()) == 0 && refuses()) {
    return EPERM;
  }
  return 0;
}

// Clears the attribute before the mode, because an immutable entry refuses a change of mode. It
// also takes a plain file, and may be called when nothing was set.
void make_writable(const fs::path& folder) {
  if (std::system(("chattr -i '" + folder.string() + "' 2>/dev/null").c_str()) != 0) {
    // Not set, or no such attribute here: nothing to undo.
  }
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, ignored);
}

// As a truncating open would: the file in place when it may be written,
// a new one refused.
TEST_F(ConfigStore, UnwritableFolderTakesAWritableFileButNoNewOne) {
  write_file(user_file(), kDefaultFile);
  set_registry_code("fr");
  int expected = make_unwritable(user_folder());
  if (expected == 0) {
    // Undone even on the skip path, so that TearDown can delete the folder.
    make_writable(user_folder());
    GTEST_SKIP() << "no way to make a folder unwritable for this process here";
  }
  // Opening a file that exists needs no write permission on its folder. A save that went through a
  // temporary sibling and a rename would fail here.
  Result<void> saved = save_config(AppConfig{"en"}, env());
  EXPECT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_file(user_file()), "{\n  \"language\": \"en\"\n}");
  EXPECT_EQ(folder_entries(user_folder()), std::vector<std::string>{"config.json"});

  // Removing the file is a change to the folder, so the folder has to be writable again for a
  // moment.
  make_writable(user_folder());
  fs::remove(user_file());
  ASSERT_EQ(make_unwritable(user_folder()), expected);
  saved = save_config(AppConfig{"de"}, env());
  // Restored before the assertions: a failing ASSERT returns at once and would leave a folder that
  // TearDown cannot empty.
  make_writable(user_folder());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Failed to write config: " + platform::system_error_text(expected));
  EXPECT_TRUE(folder_entries(user_folder()).empty());
  // The mirror holds "en" from the first save, not the "fr" planted at the start: the refused save
  // of "de" did not reach it.
  EXPECT_EQ(registry_code(), "en");
}

// A file that may not be written is refused, not replaced: by its mode, or
// for root, whom the mode does not stop, by the immutable attribute.
TEST_F(ConfigStore, SaveRefusesAReadOnlyFileAndKeepsIt) {
  write_file(user_file(), kDefaultFile);
  set_registry_code("fr");
  fs::permissions(user_file(), fs::perms::owner_read);
  int expected = EACCES;
  // Append mode tests for write access without truncating the file, whose content is compared
  // later. If the open succeeds, the mode does not bind this process and the attribute is tried
  // instead.
  if (std::ofstream(user_file(), std::ios::app)) {
    expected = EPERM;
    if (std::system(("chattr +i '" + user_file().string() + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "no way to make a file read-only for this process here";
    }
  }
  Result<void> saved = save_config(AppConfig{"en"}, env());
  // Undone before the first ASSERT. In the EACCES case nothing needs undoing: on POSIX, deleting a
  // file depends on its folder, not on its own mode.
  if (expected == EPERM) make_writable(user_file());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Failed to write config: " + platform::system_error_text(expected));
  EXPECT_EQ(read_file(user_file()), kDefaultFile);
  EXPECT_EQ(registry_code(), "fr");
  EXPECT_EQ(folder_entries(user_folder()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigStore, SaveReportsACodeThatCannotBeSerialized) {
  set_registry_code("de");
  // The byte 0xFF cannot occur in UTF-8, so the strict error handler of dump() throws and
  // format_config turns that into an Error.
  Result<void> saved = save_config(AppConfig{"\xFF"}, env());
  ASSERT_FALSE(saved.ok());
  // rfind with position 0 tests for a prefix. The rest of the message is the JSON library's own
  // wording and is not pinned down.
  EXPECT_EQ(saved.error().rfind("Failed to serialize config: ", 0), 0u) << saved.error();
  EXPECT_FALSE(fs::exists(user_file()));
  EXPECT_EQ(registry_code(), "de");
}

// The registry mirror would give back a code with a NUL cut short, and that
// would win over the file: such a code is refused rather than lost.
TEST_F(ConfigStore, SaveRefusesACodeWithANul) {
  set_registry_code("de");
  // The s suffix keeps the NULs. As plain literals these would become "en", "e" and "", which are
  // all codes a save accepts.
  for (const std::string& code : {"en\0"s, "e\0n"s, "\0"s}) {
    Result<void> saved = save_config(AppConfig{code}, env());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Failed to serialize config: the language code contains a NUL character, "
                             "which the registry mirror cannot keep");
  }
  EXPECT_FALSE(fs::exists(user_file()));
  EXPECT_EQ(registry_code(), "de");
}

// No size cap: a valid file is read whatever its size, and a long code
// comes back whole.
TEST_F(ConfigStore, LargeFilesAndLongCodesAreKept) {
  // The padding is 2 << 20, or 2,097,152, characters and comes before "language", so a reader that
  // stopped early would miss the code.
  const std::string large = "{\"pad\": \"" + std::string(2 << 20, 'x') + "\", \"language\": \"en\"}";
  write_file(user_file(), large);
  EXPECT_EQ(load_config(env()).language, "en");
  EXPECT_EQ(lines_, Lines{"[Config] Loaded language: en"});
  EXPECT_EQ(read_file(user_file()), large);

  const std::string code(3 << 20, 'e');
  ASSERT_TRUE(save_config(AppConfig{code}, env()).ok());
  // Empties the mirror so that the long code, 3,145,728 characters, has to come back from the
  // file.
  registry_ = MemoryRegistry();
  EXPECT_EQ(load_config(env()).language, code);
}

TEST_F(ConfigStore, RegistryFailureDoesNotFailTheSave) {
  // Makes write_string fail. save_config drops that result, so it still succeeds and still logs
  // "Saved language".
  registry_.fail_writes = true;
  Result<void> saved = save_config(AppConfig{"en"}, env());
  EXPECT_TRUE(saved.ok());
  EXPECT_EQ(read_file(user_file()), "{\n  \"language\": \"en\"\n}");
  EXPECT_EQ(lines_, Lines{"[Config] Saved language: en"});
  EXPECT_EQ(registry_code(), std::nullopt);
}

// ---- The four rows of a load --------------------------------------------

TEST_F(ConfigStore, RegistryWinsAndBringsTheFileBack) {
  set_registry_code("en");
  write_file(user_file(), kDefaultFile);
  EXPECT_EQ(load_config(env()).language, "en");
  // Two lines in this order: the load reports the registry's code, then the save it makes reports
  // its own success.
  EXPECT_EQ(lines_, (Lines{"[Config] Loaded from registry: language=en", "[Config] Saved language: en"}));
  EXPECT_EQ(read_file(user_file()), "{\n  \"language\": \"en\"\n}");
  EXPECT_EQ(registry_code(), "en");

  // Every load reads again and writes again.
  lines_.clear();
  EXPECT_EQ(load_config(env()).language, "en");
  EXPECT_EQ(lines_.size(), 2u);
  // One write for each of the two loads.
  EXPECT_EQ(registry_.writes(), 2);
}

TEST_F(ConfigStore, UsableUserFileIsReadAndNothingIsWritten) {
  struct Case {
    std::string file;
    std::string code;
  };
  // 100,000 arrays inside each other. LanguageReader only counts depth and builds no tree, so such
  // nesting must not cost the file its code.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"{\"theme\":\"dark\",\"language\":\"en\"}", "en"},
      {" \r\n\t{ \"language\" :\n\"en\" , \"n\": [1, {\"language\": 2}] }\n\n ", "en"},
      {"{\"other\": {\"language\": \"de\"}, \"language\": \"en\"}", "en"},
      {"{\"language\": \"\\u00e9\\ud83d\\ude00\"}", "é😀"},
      {"{\"language\": \"日本\"}", "日本"},
      {"{\"language\": \"\"}", ""},
      {"{\"language\": \"en\", \"deep\": " + deep + "}", "en"},
  };
  for (const Case& c : cases) {
    // Shortened because the deep case is over 200,000 characters long.
    SCOPED_TRACE(c.file.substr(0, 80));
    reset();
    write_file(user_file(), c.file);
    EXPECT_EQ(load_config(env()).language, c.code);
    EXPECT_EQ(lines_, Lines{"[Config] Loaded language: " + c.code});
    EXPECT_EQ(read_file(user_file()), c.file);
    // A load answered by the user file does not bring the mirror up to date; only a save does.
    EXPECT_EQ(registry_.writes(), 0);
  }
}

TEST_F(ConfigStore, PackagedFileSeedsTheUserFileOnFirstRun) {
  // Extra members, CRLF and a final line feed: all copied as they are.
  const std::string packaged = "{\r\n\"language\":\"en\",  \"extra\": [1,2]\r\n}\r\n";
  write_file(app_dir() / "resources" / "config.json", packaged);

  EXPECT_EQ(load_config(env()).language, "en");
  EXPECT_EQ(lines_, (Lines{"[Config] Config bundle trouvee: " + (app_dir() / "resources" / "config.json").string(),
                           "[Config] Premier lancement - config bundle (en)"}));
  // The user file receives the packaged bytes themselves, not the output of format_config, so the
  // extra member and the CRLFs survive.
  EXPECT_EQ(read_file(user_file()), packaged);
  // Seeding goes through write_user_file and not save_config, so the mirror stays empty and no
  // "Saved" line appears.
  EXPECT_EQ(registry_code(), std::nullopt);
  EXPECT_EQ(read_file(app_dir() / "resources" / "config.json"), packaged);

  lines_.clear();
  // With the mirror still empty, the seeded user file answers now, and the packaged one is not
  // looked at.
  EXPECT_EQ(load_config(env()).language, "en");
  EXPECT_EQ(lines_, Lines{"[Config] Loaded language: en"});
}

// The default goes through save_config, so unlike a packaged file it reaches both the user file
// and the mirror.
TEST_F(ConfigStore, DefaultWhenNothingIsThere) {
  EXPECT_EQ(load_config(env()).language, "fr");
  EXPECT_EQ(lines_, (Lines{kDefaultLine, "[Config] Saved language: fr"}));
  EXPECT_EQ(read_file(user_file()), kDefaultFile);
  EXPECT_EQ(registry_code(), "fr");
}

// ---- Bad input ----------------------------------------------------------

TEST_F(ConfigStore, UnusableUserFileIsReplacedByTheDefault) {
  struct Case {
    const char* what;
    std::string file;
  };
  // Inputs with a NUL pass an explicit length, since a string built from a bare literal would end
  // there: "NUL after" is 18 characters of JSON plus the NUL, 19 in all. In "twice, once not a
  // string" the last value is a usable "en"; the file is refused because the member was counted
  // twice.
  const Case cases[] = {
      {"empty", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"language\": \"en\"}"},
      {"invalid UTF-8 in a string", "{\"language\": \"en\", \"x\": \"\xC3\x28\"}"},
      {"invalid UTF-8 outside strings", "{\"language\": \"en\"}\xFF"},
      {"UTF-16", std::string("{\0\"\0l\0", 7)},
      {"not JSON", "language=en"},
      {"truncated", "{\"language\": \"en\""},
      {"comment", "{\"language\": \"en\" /* fr */}"},
      {"single quotes", "{'language': 'en'}"},
      {"string", "\"en\""},
      {"number", "42"},
      {"boolean", "true"},
      {"null", "null"},
      {"array", "[\"en\"]"},
      {"missing", "{\"lang\": \"en\"}"},
      {"empty object", "{}"},
      {"only nested", "{\"a\": {\"language\": \"en\"}}"},
      {"twice", "{\"language\": \"en\", \"language\": \"de\"}"},
      {"twice, once not a string", "{\"language\": 1, \"language\": \"en\"}"},
      {"number value", "{\"language\": 5}"},
      {"null value", "{\"language\": null}"},
      {"array value", "{\"language\": [\"en\"]}"},
      {"object value", "{\"language\": {\"code\": \"en\"}}"},
      {"trailing value", "{\"language\": \"en\"} {}"},
      {"trailing text", "{\"language\": \"en\"}x"},
      {"NUL after", std::string("{\"language\": \"en\"}\0", 19)},
      {"text after a NUL", std::string("{\"language\": \"en\"}\0{}", 21)},
      {"NUL in a string", std::string("{\"language\": \"e\0n\"}", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    write_file(user_file(), c.file);
    EXPECT_EQ(load_config(env()).language, "fr");
    EXPECT_EQ(lines_, (Lines{kDefaultLine, "[Config] Saved language: fr"}));
    EXPECT_EQ(read_file(user_file()), kDefaultFile);
    EXPECT_EQ(registry_code(), "fr");
  }
}

// An unusable user file counts as a missing one, so the packaged file gets its turn before the
// default, and seeding overwrites the broken text.
TEST_F(ConfigStore, UnusableUserFileIsReplacedByAUsablePackagedFile) {
  write_file(user_file(), "{\"language\": ");
  write_file(app_dir() / "config" / "config.json", "{\"language\": \"en\"}");
  EXPECT_EQ(load_config(env()).language, "en");
  EXPECT_EQ(read_file(user_file()), "{\"language\": \"en\"}");
}

// Reading fails on the folder as it would on a missing file, and with nothing packaged the load
// ends at the default.
TEST_F(ConfigStore, FolderWhereTheUserFileShouldBeGivesTheDefault) {
  fs::create_directories(user_file());
  EXPECT_EQ(load_config(env()).language, "fr");
  // Its save fails on the folder, so the mirror is not written either.
  EXPECT_EQ(lines_, Lines{kDefaultLine});
  EXPECT_EQ(registry_code(), std::nullopt);
}

TEST_F(ConfigStore, FirstExistingPackagedCandidateIsTheOneRead) {
  // The same order as the list in load_packaged; the case indexes below depend on it.
  const fs::path candidates[] = {
      app_dir() / "config.json",
      app_dir() / "config" / "config.json",
      app_dir() / "resources" / "config.json",
      app_dir() / "resources" / "config" / "config.json",
  };
  auto file_with = [](const std::string& code) { return "{\"language\": \"" + code + "\"}"; };
  struct Case {
    const char* what;
    std::map<int, std::string> present;  // candidate -> content; "/" makes a folder
    int chosen;                          // -1: none
    std::string code;                    // expected result
  };
  // The search stops at the first path that exists, usable or not. In "folder first" candidate 0
  // is a folder: it is chosen, its read fails, and the good file at candidate 2 is not tried, so
  // the result is "fr". "Unusable second" does the same with a byte-order mark.
  const Case cases[] = {
      {"all four", {{0, file_with("c0")}, {1, file_with("c1")}, {2, file_with("c2")}, {3, file_with("c3")}}, 0, "c0"},
      {"second on", {{1, file_with("c1")}, {2, file_with("c2")}, {3, file_with("c3")}}, 1, "c1"},
      {"third on", {{2, file_with("c2")}, {3, file_with("c3")}}, 2, "c2"},
      {"fourth only", {{3, file_with("c3")}}, 3, "c3"},
      {"folder first", {{0, "/"}, {2, file_with("c2")}}, 0, "fr"},
      {"unusable second", {{1, "\xEF\xBB\xBF" + file_with("c1")}, {2, file_with("c2")}}, 1, "fr"},
      {"none", {}, -1, "fr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    for (const auto& [index, content] : c.present) {
      if (content == "/") {
        fs::create_directories(candidates[index]);
      } else {
        write_file(candidates[index], content);
      }
    }
    EXPECT_EQ(load_config(env()).language, c.code);
    Lines expected;
    // Logged before the file is read, so it is expected even where the chosen candidate turns out
    // unusable.
    if (c.chosen >= 0) expected.push_back("[Config] Config bundle trouvee: " + candidates[c.chosen].string());
    // "fr" can only mean the default here, because the packaged files carry the codes c0 to c3.
    if (c.code == "fr") {
      expected.insert(expected.end(), {kDefaultLine, "[Config] Saved language: fr"});
      EXPECT_EQ(read_file(user_file()), kDefaultFile);
    } else {
      expected.push_back("[Config] Premier lancement - config bundle (" + c.code + ")");
      EXPECT_EQ(read_file(user_file()), file_with(c.code));
    }
    EXPECT_EQ(lines_, expected);
  }
}

TEST_F(ConfigStore, UnknownExecutablePathSkipsThePackagedFile) {
  write_file(app_dir() / "config.json", "{\"language\": \"en\"}");
  // load_packaged returns before it looks at a candidate, so the valid file above goes unused and
  // no "trouvee" line is logged.
  exe_.reset();
  EXPECT_EQ(load_config(env()).language, "fr");
  EXPECT_EQ(lines_, (Lines{kDefaultLine, "[Config] Saved language: fr"}));
}

// ---- The registry mirror's values ---------------------------------------

TEST_F(ConfigStore, RegistryValuesReadAsText) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::u16string units;
    std::optional<std::string> code;  // nothing: counts as absent
  };
  // Trailing NULs are dropped and inner ones kept; in REG_MULTI_SZ the inner NUL becomes a line
  // feed, so "en" and "x" read as "en\nx". The lone surrogates turn into U+FFFD. The REG_DWORD and
  // REG_QWORD data have the right sizes, 4 and 8 bytes, so it is the type that rules them out.
  const Case cases[] = {
      {"REG_SZ with its NUL", reg_type::sz, u"en\0"s, "en"},
      {"REG_SZ without NUL", reg_type::sz, u"en", "en"},
      {"REG_SZ with several NULs", reg_type::sz, u"en\0\0\0"s, "en"},
      {"REG_SZ with a NUL inside", reg_type::sz, u"e\0n\0"s, std::string("e\0n", 3)},
      {"REG_SZ empty", reg_type::sz, u"", ""},
      {"REG_SZ non-ASCII", reg_type::sz, u"é\U0001F600\0"s, "é😀"},
      {"lone high surrogate", reg_type::sz, u"e\xD83Dn"s, "e\xEF\xBF\xBDn"},
      {"lone low surrogate", reg_type::sz, u"\xDE00"s, "\xEF\xBF\xBD"},
      {"REG_EXPAND_SZ not expanded", reg_type::expand_sz, u"%USERPROFILE%\0"s, "%USERPROFILE%"},
      {"REG_MULTI_SZ", reg_type::multi_sz, u"en\0x\0\0"s, "en\nx"},
      {"REG_DWORD", reg_type::dword, u"en", std::nullopt},
      {"REG_BINARY", reg_type::binary, u"en", std::nullopt},
      {"REG_QWORD", reg_type::qword, u"enen", std::nullopt},
      {"REG_NONE", reg_type::none, u"en", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // "zz" appears in no registry value, so it shows that the load passed the registry over and
    // read the file.
    write_file(user_file(), "{\"language\": \"zz\"}");
    registry_.set_units("Software\\Quarvel", "Language", c.type, c.units);
    AppConfig loaded = load_config(env());
    if (c.code) {
      EXPECT_EQ(loaded.language, *c.code);
      ASSERT_FALSE(lines_.empty());
      // Only the first line is checked, because a second one is not certain: the code with an
      // inner NUL is loaded, but format_config refuses to save it.
      EXPECT_EQ(lines_[0], "[Config] Loaded from registry: language=" + *c.code);
      auto value = registry_.get("Software\\Quarvel", "Language");
      // A successful save rewrites REG_EXPAND_SZ and REG_MULTI_SZ values as REG_SZ with the same
      // text. The inner-NUL value is not rewritten but was REG_SZ from the start.
      EXPECT_EQ(value->type, reg_type::sz);
      EXPECT_EQ(platform::registry_text(*value), *c.code);
    } else {
      EXPECT_EQ(loaded.language, "zz");
      EXPECT_EQ(lines_, Lines{"[Config] Loaded language: zz"});
      // The value that could not be read keeps its type, since a load from the user file writes
      // nothing.
      EXPECT_EQ(registry_.get("Software\\Quarvel", "Language")->type, c.type);
    }
  }
}

TEST_F(ConfigStore, OddByteAndMissingValueInAnOpenKey) {
  write_file(user_file(), "{\"language\": \"zz\"}");
  // The key exists but holds no value, which has to count as absent just like a missing key.
  registry_.create_key("Software\\Quarvel");
  EXPECT_EQ(load_config(env()).language, "zz");

  // Five bytes make two whole UTF-16 units, "en"; the odd byte left over is ignored.
  registry_.set("Software\\Quarvel", "Language", RegistryValue{reg_type::sz, {'e', 0, 'n', 0, 'x'}});
  EXPECT_EQ(load_config(env()).language, "en");
}

// An empty code is a value, not an absence: first the registry and then the file must answer with
// "" instead of letting the load go on to the default.
TEST_F(ConfigStore, EmptyCodeRoundTrips) {
  ASSERT_TRUE(save_config(AppConfig{""}, env()).ok());
  lines_.clear();
  EXPECT_EQ(load_config(env()).language, "");
  EXPECT_EQ(lines_, (Lines{"[Config] Loaded from registry: language=", "[Config] Saved language: "}));

  registry_ = MemoryRegistry();
  lines_.clear();
  EXPECT_EQ(load_config(env()).language, "");
  EXPECT_EQ(lines_, Lines{"[Config] Loaded language: "});
}

// ---- Where the user file lives ------------------------------------------

TEST(ConfigFilePath, BaseFolderOrder) {
  struct Case {
    std::map<std::string, std::string> vars;
    fs::path expected;
  };
  const std::map<std::string, std::string> all = {
      {"LOCALAPPDATA", "/l"}, {"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}};
  // Each step down the list takes away the variable that won before. An empty XDG_CONFIG_HOME
  // gives way to HOME, and an empty HOME to the current folder.
  const Case cases[] = {
      {all, "/l/Quarvel/config.json"},
      {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a/Quarvel/config.json"},
#ifdef _WIN32
      // The freedesktop locations are not looked at on Windows.
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "./Quarvel/config.json"},
#else
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/Quarvel/config.json"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/Quarvel/config.json"},
      {{{"HOME", "/h"}}, "/h/.config/Quarvel/config.json"},
      {{{"HOME", ""}}, "./Quarvel/config.json"},
#endif
      {{}, "./Quarvel/config.json"},
  };
  for (const Case& c : cases) {
    auto get_env = [&](const std::string& name) -> std::optional<std::string> {
      auto found = c.vars.find(name);
      if (found == c.vars.end()) return std::nullopt;
      return found->second;
    };
    // Paths compare part by part, so the separator style does not matter on Windows.
    EXPECT_EQ(config_file_path(get_env), c.expected);
  }
}

// Uses the overload without arguments, and so the real process environment. platform::get_env must
// give nothing for the undecodable LOCALAPPDATA, which lets APPDATA win.
TEST(ConfigFilePath, VariableThatIsNotUnicodeIsPassedOver) {
  auto local = platform::testing::ScopedEnv::not_unicode("LOCALAPPDATA");
  platform::testing::ScopedEnv app("APPDATA", "/roaming");
  EXPECT_EQ(config_file_path(), fs::path("/roaming/Quarvel/config.json"));
}

#ifndef _WIN32
// The system registry on Windows is tested with the platform layer, in a
// throw-away key.
TEST(SystemRegistry, KeyNeverOpensAndWritesAreIgnored) {
  // Both answers fit the store: save_config ignores the false, and load_config takes the missing
  // value as its cue to read the user file.
  auto registry = platform::open_user_registry();
  EXPECT_FALSE(registry->write_string("Software\\Quarvel", "Language", "en"));
  EXPECT_EQ(registry->read("Software\\Quarvel", "Language"), std::nullopt);
}
#endif

}  // namespace
}  // namespace quarvel::prefs
