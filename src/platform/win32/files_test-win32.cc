// The file layer on Windows: UTF-8 names through the wide APIs, what is
// refused, and writes that keep what the file carries besides its bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/testing/system.h"

namespace quarvel::platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as two bytes. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so no handle of ours is left open to
// get in the way of the write under test.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Folders are listed beside files, without going into them; a set makes the comparison independent
// of the order the system lists them in.
std::set<std::wstring> names_in(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
  return names;
}

// As a string, a failed comparison prints the system's message instead of a bare false.
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error(); }

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarvel-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // Windows refuses to delete a read-only file, and RefusedWritesChangeNothing leaves one. The
    // error codes keep a failed cleanup from throwing.
    for (const auto& entry : fs::directory_iterator(dir_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(WindowsFiles, ReadsRegularFilesByUtf8NamesAndRefusesTheRest) {
  const fs::path cafe = dir_ / path_from_utf8("café ☕.txt");
  // Seven bytes: three letters, two for the é, then CR and LF. Hence a limit of 7 lets the file
  // through and one of 6 refuses it.
  put(cafe, "caf\xC3\xA9\r\n");
  put(dir_ / "empty.txt", "");
  fs::create_directory(dir_ / "sub");
  // The last row gives its length, 3, because L"a\0b" alone would stop at the NUL and name a plain
  // "a".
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
    // The answer field holds either bytes or an error, so this check is what tells content from a
    // message with the same text.
    EXPECT_EQ(read.ok(), c.ok) << c.path;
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
  // A file swapped for a freshly made one would lose this attribute, and CreateFileW with
  // CREATE_ALWAYS and plain attributes is denied on a hidden file.
  SetFileAttributesW((dir_ / "kept.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(outcome(write_file(dir_ / "kept.txt", "new")), "ok");
  EXPECT_EQ(bytes_of(dir_ / "kept.txt"), "new");
  EXPECT_TRUE(GetFileAttributesW((dir_ / "kept.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);

  put(dir_ / "a.txt", "shared");
  // Not every file system has hard links; without them this part is skipped and b.txt is left out
  // of the expected names.
  std::error_code no_links;
  fs::create_hard_link(dir_ / "a.txt", dir_ / "b.txt", no_links);
  if (!no_links) {
    // Each write goes through one name and is read through the other, so moving a new file over
    // either name would show as stale bytes. The first write grows the file and the second,
    // shorter one proves that the old tail is cut off.
    ASSERT_EQ(outcome(write_file(dir_ / "a.txt", "both names, longer than before")), "ok");
    EXPECT_EQ(bytes_of(dir_ / "b.txt"), "both names, longer than before");
    ASSERT_EQ(outcome(write_file(dir_ / "b.txt", "short")), "ok");
    EXPECT_EQ(bytes_of(dir_ / "a.txt"), "short");
  }

  std::set<std::wstring> expected = {fresh.filename().native(), L"kept.txt", L"a.txt"};
  if (!no_links) expected.insert(L"b.txt");
  // Comparing the whole listing also catches a temporary left by any of the writes above.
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
  // The handle shares nothing, so while it is open bytes_of could not open held.txt and would
  // return an empty string.
  CloseHandle(held);

  EXPECT_EQ(bytes_of(dir_ / "read-only.txt"), "old");
  EXPECT_EQ(bytes_of(dir_ / "held.txt"), "held");
  // No "a" here shows that the path with a NUL was not cut short and written under another name.
  EXPECT_EQ(names_in(dir_), (std::set<std::wstring>{L"sub", L"read-only.txt", L"held.txt"}));
}

// Whether the folder holds a name that starts as a temporary for `file` does.
bool has_temporary(const fs::path& folder, const std::wstring& file) {
  for (const auto& name : names_in(folder)) {
    // For plain.txt the prefix is ".plain.txt.", which the file itself does not match; what
    // follows the prefix is not checked.
    if (name.starts_with(L"." + file + L".")) return true;
  }
  return false;
}

// Checks at once, then about every 10 ms; 2000 rounds give up after 20 seconds or a little more.
bool eventually(const std::function<bool()>& holds) {
  for (int i = 0; i < 2000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A writer killed while its temporary is written leaves the former file
// whole (or the new one, had it just finished), and the system takes the
// temporary away.
TEST_F(WindowsFiles, AWriterKilledPartWayLeavesNoTemporaryFile) {
  put(dir_ / "plain.txt", "old");
  // One name has a file to replace and the other has none.
  for (const wchar_t* name : {L"plain.txt", L"new.txt"}) {
    SCOPED_TRACE(path_to_utf8(name));
    // Set before current_environment() is called for the child, which is told by this variable
    // what to write.
    testing::ScopedEnv what("QUARVEL_TEST_CHILD", "write:" + path_to_utf8(dir_ / name));
    auto writer = start_process(testing::test_child_program(), dir_, current_environment(), "QUARVEL_UNUSED", "");
    ASSERT_TRUE(writer) << writer.error();
    // Kept rather than asserted here: a failed ASSERT returns from the test and would leave the
    // writer running.
    const bool started = eventually([&] { return has_temporary(dir_, name); });
    ASSERT_TRUE(force_end(*writer));
    ASSERT_TRUE(wait_for_exit(*writer));
    ASSERT_TRUE(started) << "the writer never began";
    // Polled, since the temporary may outlast the process by a moment.
    EXPECT_TRUE(eventually([&] { return !has_temporary(dir_, name); }));
    std::set<std::wstring> expected = {L"plain.txt"};
    // The writer may have finished before it was ended; the file must then have its full 256 MiB,
    // 268,435,456 bytes.
    if (fs::exists(dir_ / "new.txt")) {
      expected.insert(L"new.txt");
      EXPECT_EQ(fs::file_size(dir_ / "new.txt"), 256u << 20);
    }
    EXPECT_EQ(names_in(dir_), expected);
    // 3 is the length of "old". In the second round this is still whichever content the first
    // round left.
    const auto plain = fs::file_size(dir_ / "plain.txt");
    EXPECT_TRUE(plain == 3 || plain == 256u << 20) << "cut to " << plain << " bytes";
  }
}

// What a writer killed between unmarking its temporary and moving it left
// is removed by the next write of that file, however that write goes;
// nothing else is, however it is named.
TEST_F(WindowsFiles, TheNextWriteRemovesWhatAKilledWriterLeft) {
  struct Target {
    std::wstring name;
    std::function<void(const fs::path&)> setup;
  } targets[] = {
      {L"new.txt", [](const fs::path&) {}},
      {L"plain.txt", [](const fs::path& d) { put(d / "plain.txt", "old"); }},
      {L"linked.txt",  // written in place, where hard links can be made
       [](const fs::path& d) {
         put(d / "linked.txt", "old");
         std::error_code ignored;
         fs::create_hard_link(d / "linked.txt", d / "twin.txt", ignored);
       }},
  };
  int index = 0;
  for (const auto& target : targets) {
    SCOPED_TRACE(path_to_utf8(target.name));
    // A folder for each target keeps one round's decoys out of the next round's listing.
    const fs::path dir = dir_ / std::to_string(index++);
    fs::create_directory(dir);
    target.setup(dir);
    const std::wstring ours = L"." + target.name + L".";
    // Both have sixteen hexadecimal digits between the target's prefix and .tmp, the form that the
    // write is to remove.
    const std::set<std::wstring> removed = {ours + L"0123456789abcdef.tmp", ours + L"fedcba9876543210.tmp"};
    for (const auto& name : removed) put(dir / name, std::string(4096, 'N'));
    // (Names are one in any letter case here: no decoy in capitals.)
    for (const auto& name : {ours + L"0123456789abcde.tmp", ours + L"0123456789abcdef.tmp.bak",
                             target.name + L".0123456789abcdef.tmp",
                             std::wstring(L".other.txt.0123456789abcdef.tmp"), std::wstring(L"kept.txt")}) {
      // The first four each miss that form in one way: fifteen digits, text after .tmp, no leading
      // dot, another file's name.
      put(dir / name, "keep");
    }
    // The name fits exactly, but it is a folder and has to stay.
    fs::create_directory(dir / (ours + L"1111111111111111.tmp"));
    std::error_code ignored;
    // This name fits too, but the file is also kept.txt. Where the link cannot be made, the
    // listing taken below simply lacks it.
    fs::create_hard_link(dir / "kept.txt", dir / (ours + L"2222222222222222.tmp"), ignored);
    // One that another writer still holds open.
    put(dir / (ours + L"3333333333333333.tmp"), "in use");
    // Without FILE_SHARE_DELETE the file cannot be deleted while this handle is open, and the
    // write must succeed all the same.
    HANDLE held = CreateFileW((dir / (ours + L"3333333333333333.tmp")).c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Taken from the folder just before the write, so links that could not be made need no special
    // case. Inserting the target's name matters only for new.txt, which does not exist yet.
    std::set<std::wstring> expected = names_in(dir);
    for (const auto& name : removed) expected.erase(name);
    expected.insert(target.name);
    // EXPECT, not ASSERT, so that a failure still reaches CloseHandle.
    EXPECT_EQ(outcome(write_file(dir / target.name, "new")), "ok");
    CloseHandle(held);
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(bytes_of(dir / target.name), "new");
  }
}

}  // namespace
}  // namespace quarvel::platform
