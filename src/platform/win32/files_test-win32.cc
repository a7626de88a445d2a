// The file layer on Windows: UTF-8 names through the wide APIs, what is
// refused, and writes that keep what the file carries besides its bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "platform/error.h"
#include "platform/files.h"

namespace quarvel::platform {
namespace {

namespace fs = std::filesystem;

// Reads through std::ifstream and not through read_file, so the write tests are checked by a
// separate route. Binary mode keeps "\r\n" as two bytes. A file that cannot be opened gives "",
// the same as an empty one.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file
// layer never meets a handle left open here. An existing file is truncated.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Lists one level only, without descending into subfolders. A set, because directory_iterator
// promises no order.
std::set<std::wstring> names_in(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
  return names;
}

// Folds a Result into one string, so a failed comparison prints the error's text instead of just
// "false".
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error(); }

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarvel-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // A read-only file refuses plain deletion, and the tests set such attributes, so they are
    // cleared before remove_all. Errors are ignored: a failed clean-up must not fail a test.
    for (const auto& entry : fs::directory_iterator(dir_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(WindowsFiles, ReadsRegularFilesByUtf8NamesAndRefusesTheRest) {
  const fs::path cafe = dir_ / path_from_utf8("café ☕.txt");
  // Seven bytes: "caf" is 3, é in UTF-8 is 2 and "\r\n" is 2. The limits of 7 and 6 below rest on
  // this count.
  put(cafe, "caf\xC3\xA9\r\n");
  put(dir_ / "empty.txt", "");
  fs::create_directory(dir_ / "sub");
  // The limit is inclusive: 7 reads the 7-byte file whole, 6 refuses it and returns no part of it.
  // A missing file and a missing folder must give different system errors. The explicit length 3
  // keeps the NUL inside L"a\0b"; built from the bare literal, the path would end at "a".
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string answer;  // the bytes, or the error
    bool ok;
  } cases[] = {
      {cafe, kNoReadLimit, "caf\xC3\xA9\r\n", true},
      {dir_ / "empty.txt", kNoReadLimit, "", true},
      {cafe, 7, "caf\xC3\xA9\r\n", true},
      {cafe, 6, too_large_text(6), false},
      {dir_ / "missing.txt", kNoReadLimit, system_error_text(ERROR_FILE_NOT_FOUND), false},
      {dir_ / "no-folder" / "x.txt", kNoReadLimit, system_error_text(ERROR_PATH_NOT_FOUND), false},
      {dir_ / "sub", kNoReadLimit, system_error_text(ERROR_ACCESS_DENIED), false},
      {L"\\\\.\\NUL", kNoReadLimit, kNotRegularFile, false},
      {dir_ / std::wstring(L"a\0b", 3), kNoReadLimit, kNulInPath, false},
  };
  for (const auto& c : cases) {
    Result<std::string> read = read_file(c.path, c.limit);
    EXPECT_EQ(read.ok(), c.ok) << c.path;
    // One field serves both outcomes: on success it is compared with the bytes, on failure with
    // the error's text.
    EXPECT_EQ(read ? *read : read.error(), c.answer) << c.path;
  }
  EXPECT_EQ(path_to_utf8(cafe.filename()), "café ☕.txt");
}

TEST_F(WindowsFiles, WritesCreateOrReplaceAndLeaveNoOtherFile) {
  const fs::path fresh = dir_ / path_from_utf8("nouveau é.txt");
  ASSERT_EQ(outcome(write_file(fresh, "un")), "ok");
  EXPECT_EQ(bytes_of(fresh), "un");

  // A replaced file keeps its attributes and its other names.
  put(dir_ / "kept.txt", "old content, longer");
  // CREATE_ALWAYS without the hidden attribute is refused on a hidden file, so a writer that
  // simply recreated the file would fail here. The new content is also shorter than the old, so a
  // missing truncation would leave a tail behind "new".
  SetFileAttributesW((dir_ / "kept.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(outcome(write_file(dir_ / "kept.txt", "new")), "ok");
  EXPECT_EQ(bytes_of(dir_ / "kept.txt"), "new");
  EXPECT_TRUE(GetFileAttributesW((dir_ / "kept.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);

  put(dir_ / "a.txt", "shared");
  std::error_code no_links;
  // Not every file system has hard links (FAT has none): the error is kept, and the checks that
  // need b.txt are skipped.
  fs::create_hard_link(dir_ / "a.txt", dir_ / "b.txt", no_links);
  if (!no_links) {
    // Written through one name and read through the other: replacing a.txt by renaming a new file
    // over it would leave b.txt with "shared". The second write goes the other way and shrinks the
    // file, so growth and truncation are both covered.
    ASSERT_EQ(outcome(write_file(dir_ / "a.txt", "both names, longer than before")), "ok");
    EXPECT_EQ(bytes_of(dir_ / "b.txt"), "both names, longer than before");
    ASSERT_EQ(outcome(write_file(dir_ / "b.txt", "short")), "ok");
    EXPECT_EQ(bytes_of(dir_ / "a.txt"), "short");
  }

  // An exact match, so a temporary file left behind by any of the writes above fails the test.
  std::set<std::wstring> expected = {fresh.filename().native(), L"kept.txt", L"a.txt"};
  if (!no_links) expected.insert(L"b.txt");
  EXPECT_EQ(names_in(dir_), expected);
}

TEST_F(WindowsFiles, RefusedWritesChangeNothing) {
  fs::create_directory(dir_ / "sub");
  put(dir_ / "read-only.txt", "old");
  SetFileAttributesW((dir_ / "read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  put(dir_ / "held.txt", "held");
  // Another program holds it open and shares neither reading nor writing.
  HANDLE held = CreateFileW((dir_ / "held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir_ / "read-only.txt", system_error_text(ERROR_ACCESS_DENIED)},
      {dir_ / "held.txt", system_error_text(ERROR_SHARING_VIOLATION)},
      {dir_ / "sub", system_error_text(ERROR_ACCESS_DENIED)},
      {dir_ / "no-folder" / "x.txt", system_error_text(ERROR_PATH_NOT_FOUND)},
      {L"\\\\.\\NUL", kNotRegularFile},
      {dir_ / std::wstring(L"a\0b", 3), kNulInPath},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(write_file(c.path, "new")), c.error) << c.path;
  // Closed only after the writes were tried, and before bytes_of: the handle shares nothing, so it
  // would block that read as well.
  CloseHandle(held);

  EXPECT_EQ(bytes_of(dir_ / "read-only.txt"), "old");
  EXPECT_EQ(bytes_of(dir_ / "held.txt"), "held");
  // Neither a temporary file nor the missing "no-folder" may have appeared.
  EXPECT_EQ(names_in(dir_), (std::set<std::wstring>{L"sub", L"read-only.txt", L"held.txt"}));
}

}  // namespace
}  // namespace quarvel::platform
