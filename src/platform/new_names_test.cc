// Names that nothing holds yet, on every system: what is there is never
// replaced or removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/new_names.h"
#include "platform/testing/system.h"

namespace quarvel::platform {
namespace {

namespace fs = std::filesystem;

// A failed read comes back as its error text in angle brackets, so a comparison shows the reason
// instead of reading a result that holds no bytes.
std::string content(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : "<" + bytes.error() + ">";
}

// ASSERT_TRUE needs a function returning void and leaves only this helper: after a failed write
// the calling test is marked failed but still goes on.
void put(const fs::path& path, const std::string& bytes) { ASSERT_TRUE(write_file(path, bytes)); }

TEST(CreateNewFile, MakesAnEmptyFileOnlyWhereNothingIs) {
  fs::path folder = testing::fresh_temp_folder("new-file");
  EXPECT_EQ(create_new_file(folder / "a.csv").value(), true);
  EXPECT_EQ(content(folder / "a.csv"), "");

  put(folder / "mine.csv", "mine");
  // A taken name is no error: the result holds a value, and that value is false.
  EXPECT_EQ(create_new_file(folder / "mine.csv").value(), false);
  EXPECT_EQ(content(folder / "mine.csv"), "mine");
  fs::create_directory(folder / "sub");
  EXPECT_EQ(create_new_file(folder / "sub").value(), false);
  EXPECT_TRUE(fs::is_directory(folder / "sub"));

  // A missing parent folder, unlike a taken name, is an error without a value.
  auto missing = create_new_file(folder / "none" / "a.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), testing::missing_folder_text());
  fs::remove_all(folder);
}

#ifndef _WIN32
TEST(CreateNewFile, GivesTheModeTheUmaskLeaves) {
  fs::path folder = testing::fresh_temp_folder("new-file-mode");
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test. Of the usual 0666, 027 leaves 0640.
  mode_t mask = ::umask(027);
  auto made = create_new_file(folder / "a.csv");
  ::umask(mask);
  ASSERT_TRUE(made && *made);
  EXPECT_EQ(fs::status(folder / "a.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::remove_all(folder);
}
#endif

using Move = std::function<Result<bool>(const fs::path&, const fs::path&)>;

// Runs the same checks on whichever way of moving it is given.
void moves_only_to_a_free_name(const Move& move) {
  fs::path folder = testing::fresh_temp_folder("new-name");
  put(folder / "partial", "whole download");
  auto moved = move(folder / "partial", folder / "export.csv");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_EQ(content(folder / "export.csv"), "whole download");
  EXPECT_FALSE(fs::exists(folder / "partial"));

  // Taken, by a file or a folder: both stay as they were.
  put(folder / "partial", "second");
  fs::create_directory(folder / "folder");
  for (const char* taken : {"export.csv", "folder"}) {
    auto refused = move(folder / "partial", folder / taken);
    // This tests that the call gave an answer; the next line tests the answer itself.
    ASSERT_TRUE(refused) << taken << ": " << refused.error();
    EXPECT_FALSE(*refused) << taken;
    EXPECT_EQ(content(folder / "partial"), "second");
  }
  EXPECT_EQ(content(folder / "export.csv"), "whole download");
  // Still empty, so the file was not moved into the folder either.
  EXPECT_TRUE(fs::is_empty(folder / "folder"));

  auto missing = move(folder / "gone", folder / "other.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), testing::missing_file_text());
  fs::remove_all(folder);
}

TEST(MoveToNewName, MovesOnlyToAFreeName) { moves_only_to_a_free_name(move_to_new_name); }

#ifndef _WIN32
// Called directly, so this way is tested whatever file system holds the temporary folder.
TEST(MoveToNewName, ByLinkWhereRenamesCannotRefuse) { moves_only_to_a_free_name(posix::move_by_link); }
#endif

}  // namespace
}  // namespace quarvel::platform
