/*
 * Runs the file layer against real files, links, pipes, devices and small mounts, and compares the
 * exact error texts and what is left on disk. Tests prepare a folder as the user who runs them,
 * then often make the call through in_child, which forks, gives up root or sets a limit, and sends
 * the result back as a string. The parent then inspects content, mode, owner and the folder's
 * names with helpers that do not use the layer under test. Parts that need another user's files or
 * a mount run only as root.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/error.h"

namespace quarvel::platform {
namespace {

namespace fs = std::filesystem;

// The ordinary user the permission cases run as (when the tests run as
// root), and another one who owns files it may or may not write.
constexpr uid_t kUser = 65534;
constexpr uid_t kOther = 4321;

// The effective user is the one that permission checks go by.
bool root() { return ::geteuid() == 0; }

// Reads with plain streams, so a fault in read_file cannot hide one in write_file. A missing file
// gives an empty string, like an empty one; names_in tells them apart.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary, closed at the end of its statement, so the bytes are written before
// the mode is set. Setting the mode afterwards makes it exact whatever the umask, and lets a 0444
// file be filled first.
void put(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// Changes a link itself and not its target, which the folder ownership test relies on.
void owner(const fs::path& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << "chown " << path << ": " << std::strerror(errno);
}

// Includes names that start with a dot, so a forgotten temporary shows up. A set makes the listing
// order irrelevant.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Follows links: for a link it describes the target.
struct stat info_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info;
}

// Runs `body` in a child process and returns what it answered: as the
// ordinary user when `as_user` and the tests run as root, under a file-size
// limit when `fsize_limit` is set. A child ended by a signal says so.
std::string in_child(const std::function<std::string()>& body, bool as_user,
                     rlim_t fsize_limit = RLIM_INFINITY) {
  // Carries the answer from the child to the parent, since a forked child shares no ordinary
  // memory with it.
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    bool ready = true;
    if (as_user && root()) {
      // The order matters: groups, then group, then user. Once the user is no longer root, the
      // process may not change its groups any more.
      ready = ::setgroups(0, nullptr) == 0 && ::setresgid(kUser, kUser, kUser) == 0 &&
              ::setresuid(kUser, kUser, kUser) == 0;
    }
    if (fsize_limit != RLIM_INFINITY) {
      // Sets the soft and the hard limit. An ordinary user cannot raise a hard limit again, so it
      // is set in the child, which ends right after.
      struct rlimit limit {fsize_limit, fsize_limit};
      ready = ready && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ::umask(022);
    std::string answer = ready ? body() : "could not become the user";
    // The empty branch only uses up the result. The child then leaves by _exit, so the test
    // program's exit handlers and buffered output do not run a second time.
    if (::write(channel[1], answer.data(), answer.size())) {}
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  // Ends when the child closes its end by exiting, which is why the parent has closed its own copy
  // of the writing end first. Reading comes before waitpid so that a child with a long answer
  // cannot block on a full pipe while the parent waits for it.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal takes precedence over whatever was read, so a killed writer never compares equal to
  // "ok".
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return answer;
}

// Puts success and failure into one string, so one comparison covers both and a mismatch prints
// the error.
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error(); }

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests that run at the same time out of each
    // other's folder.
    base_ = fs::temp_directory_path() / ("quarvel-files-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Other users must be able to pass through this folder, or the child that gave up root could
    // not reach its case.
    fs::permissions(base_, fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(base_, ignored)) {
      // A case may leave a folder at 0555, from which an ordinary user could not delete anything,
      // so the owner's rights are given back before the removal.
      if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(base_, ignored);
  }

  // A folder of its own for one case, owned by the user who writes.
  fs::path folder(const std::string& name, fs::perms mode = fs::perms(0755)) {
    fs::path path = base_ / name;
    fs::create_directory(path);
    if (root()) owner(path, kUser, kUser);
    // Set apart from the creation, so that the umask takes nothing away from the mode.
    fs::permissions(path, mode);
    return path;
  }

  fs::path base_;
};

TEST_F(Files, ReadsRegularFilesAndRefusesEverythingElseAtOnce) {
  fs::path dir = folder("read");
  // Seven bytes: three letters, two for the accented one, CR and LF. A limit of 7 below therefore
  // reads it whole and a limit of 6 refuses it. The CR must come back unchanged.
  put(dir / "text.txt", "caf\xC3\xA9\r\n");
  put(dir / "empty.txt", "");
  put(dir / "secret.txt", "no", fs::perms(0600));
  if (root()) owner(dir / "secret.txt", kOther, kOther);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  fs::create_directory(dir / "sub");
  // Sparse: no disk used, sizes no read could hold.
  std::ofstream(dir / "sixty-four-gib").close();
  ASSERT_EQ(::truncate((dir / "sixty-four-gib").c_str(), off_t{64} << 30), 0);
  std::ofstream(dir / "one-tib").close();
  ASSERT_EQ(::truncate((dir / "one-tib").c_str(), off_t{1} << 40), 0);

  // 2147483647, one byte less than 2 GiB. The 64 GiB file is refused by this limit; the 1 TiB file
  // is read with no limit and is refused as more than memory can hold.
  const std::uint64_t page_limit = 0x7FFFFFFF;
  struct Case {
    fs::path path;
    std::uint64_t max_bytes;
    std::string expected;  // "=" and the content, or the error
  } cases[] = {
      {dir / "text.txt", kNoReadLimit, "=caf\xC3\xA9\r\n"},
      {dir / "empty.txt", kNoReadLimit, "="},
      {dir / "missing.txt", kNoReadLimit, "No such file or directory (os error 2)"},
      {dir / "text.txt/x", kNoReadLimit, "Not a directory (os error 20)"},
      {dir / "sub", kNoReadLimit, "Is a directory (os error 21)"},
      {dir / "pipe", kNoReadLimit, "not a regular file"},  // no writer: would wait forever
      {"/dev/zero", kNoReadLimit, "not a regular file"},   // would never end
      {"/dev/null", kNoReadLimit, "not a regular file"},
      {dir / "sixty-four-gib", page_limit, too_large_text(page_limit)},
      {dir / "one-tib", kNoReadLimit, "Cannot allocate memory (os error 12)"},
      // The kernel's files say 0 bytes and have more: the size is a hint,
      // the bound holds as the file is read.
      {"/proc/self/maps", 100, too_large_text(100)},
      {dir / "text.txt", 7, "=caf\xC3\xA9\r\n"},
      {dir / "text.txt", 6, too_large_text(6)},
      {std::string(dir / "text.txt") + std::string(1, '\0') + "x", kNoReadLimit, kNulInPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " max " + std::to_string(c.max_bytes));
    std::string got = in_child([&] {
      // The "=" keeps content from being taken for an error text, and makes an empty file answer
      // "=" instead of nothing.
      auto read = read_file(c.path, c.max_bytes);
      return read ? "=" + *read : read.error();
    }, /*as_user=*/true);
    EXPECT_EQ(got, c.expected);
  }
  // A file the user may not read, as that user.
  if (root()) {
    // Only root can give the file to someone else; otherwise the reader would own it and mode 0600
    // would let it in.
    EXPECT_EQ(in_child([&] { return read_file(dir / "secret.txt").error(); }, true),
              "Permission denied (os error 13)");
  }
  // With no limit, a file whose stated size is 0 must still be read to its real end.
  auto maps = read_file("/proc/self/maps");
  ASSERT_TRUE(maps);
  EXPECT_NE(maps->find("\n"), std::string::npos);
}

// One row per kind of target; each in a folder of its own, written by the
// ordinary user, then checked for content, what the file kept, and that
// nothing else was left in the folder.
TEST_F(Files, WritesAsATruncatingOpenWouldWithoutCuttingTheOldContent) {
  struct Case {
    std::string name;
    // Set where the row needs files that belong to someone other than the writer, or other
    // preparation kept for root; the row is skipped otherwise.
    bool needs_root;
    // An empty path means that the file system cannot do what the row needs, and the row is
    // skipped.
    std::function<fs::path(const fs::path& dir)> setup;  // returns the path written
    std::string expected;                                // "ok" or the error
    // May be null when the error and the remaining names say enough.
    std::function<void(const fs::path& dir)> check;
    std::set<std::string> left;                          // the folder's names after
  };
  const std::string content = "nouveau contenu \xC3\xA9\n";
  auto has = [&](const fs::path& path, const std::string& bytes) { EXPECT_EQ(bytes_of(path), bytes) << path; };
  // The mask drops the file type and keeps the permission bits with set-user, set-group and
  // sticky.
  auto mode = [](const fs::path& path) { return info_of(path).st_mode & 07777; };
  // The setups run as the user of the tests, so under root they hand their files to kUser, who
  // does the writing. Several rows rule out one way of writing: a new file renamed over the old
  // one would lose the owner, the group or the links, and in some folders could not be made.
  std::vector<Case> cases = {
      {"new file", false, [](const fs::path& d) { return d / "new.txt"; }, "ok",
       [&](const fs::path& d) {
         has(d / "new.txt", content);
         // The child sets the umask to 022 itself, so the result does not depend on the one the
         // tests were started with.
         EXPECT_EQ(mode(d / "new.txt"), 0644u);  // 0666 less the umask
         if (root()) {
           EXPECT_EQ(info_of(d / "new.txt").st_uid, kUser);
         }
       },
       {"new.txt"}},
      {"the user's own file keeps its mode", false,
       [](const fs::path& d) {
         // 0640 is not what a new file would get (0644), so a replacement that forgot to copy the
         // mode would be noticed.
         put(d / "own.txt", "old", fs::perms(0640));
         if (root()) owner(d / "own.txt", kUser, kUser);
         return d / "own.txt";
       },
       "ok", [&](const fs::path& d) { has(d / "own.txt", content); EXPECT_EQ(mode(d / "own.txt"), 0640u); },
       {"own.txt"}},
      {"emptied", false,
       [](const fs::path& d) {
         put(d / "own.txt", "old content");
         if (root()) owner(d / "own.txt", kUser, kUser);
         return d / "own.txt";
       },
       "ok", [&](const fs::path& d) { EXPECT_EQ(fs::file_size(d / "own.txt"), content.size()); }, {"own.txt"}},
      {"a read-only file is refused", false,
       [](const fs::path& d) {
         // The folder is writable, so renaming another file over this one would succeed. The
         // refusal has to come from the file's own mode.
         put(d / "ro.txt", "old", fs::perms(0444));
         if (root()) owner(d / "ro.txt", kUser, kUser);
         return d / "ro.txt";
       },
       "Permission denied (os error 13)", [&](const fs::path& d) { has(d / "ro.txt", "old"); }, {"ro.txt"}},
      {"another user's writable file keeps its owner", true,
       [](const fs::path& d) {
         // Anyone may write the content, but a replacement made by kUser would belong to kUser, so
         // the owner tells whether the same file was kept.
         put(d / "theirs.txt", "old", fs::perms(0666));
         owner(d / "theirs.txt", kOther, kOther);
         return d / "theirs.txt";
       },
       "ok",
       [&](const fs::path& d) {
         has(d / "theirs.txt", content);
         EXPECT_EQ(info_of(d / "theirs.txt").st_uid, kOther);
         EXPECT_EQ(mode(d / "theirs.txt"), 0666u);
       },
       {"theirs.txt"}},
      {"another user's writable file in a sticky folder", true,
       [](const fs::path& d) {
         // In a sticky folder kUser may create files but may not rename over or delete a file of
         // kOther, so the bytes must go into the existing file.
         owner(d, 0, 0);
         fs::permissions(d, fs::perms(01777));
         put(d / "theirs.txt", "old", fs::perms(0666));
         owner(d / "theirs.txt", kOther, kOther);
         return d / "theirs.txt";
       },
       "ok", [&](const fs::path& d) { has(d / "theirs.txt", content); EXPECT_EQ(info_of(d / "theirs.txt").st_uid, kOther); },
       {"theirs.txt"}},
      {"the user's file of a group the user is not in keeps its group", true,
       [](const fs::path& d) {
         // The child has no extra groups and so cannot give a new file to group kOther. Only
         // writing into the existing file keeps the group.
         put(d / "group.txt", "old", fs::perms(0664));
         owner(d / "group.txt", kUser, kOther);
         return d / "group.txt";
       },
       "ok", [&](const fs::path& d) { has(d / "group.txt", content); EXPECT_EQ(info_of(d / "group.txt").st_gid, kOther); },
       {"group.txt"}},
      {"hard links stay one file", false,
       [](const fs::path& d) {
         put(d / "a.txt", "old");
         if (root()) owner(d / "a.txt", kUser, kUser);
         fs::create_hard_link(d / "a.txt", d / "b.txt");
         return d / "a.txt";
       },
       "ok",
       [&](const fs::path& d) {
         // Read through the other name: after a rename over a.txt, b.txt would still hold "old".
         has(d / "b.txt", content);
         EXPECT_EQ(info_of(d / "a.txt").st_ino, info_of(d / "b.txt").st_ino);
       },
       {"a.txt", "b.txt"}},
      {"a link keeps pointing at its file", false,
       [](const fs::path& d) {
         put(d / "real.txt", "old", fs::perms(0600));
         if (root()) owner(d / "real.txt", kUser, kUser);
         // A relative target, resolved from the link's folder. The link must survive, and the
         // bytes and the 0600 mode belong to the file behind it.
         fs::create_symlink("real.txt", d / "link.txt");
         return d / "link.txt";
       },
       "ok",
       [&](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "link.txt"));
         has(d / "real.txt", content);
         EXPECT_EQ(mode(d / "real.txt"), 0600u);
       },
       {"link.txt", "real.txt"}},
      {"a dangling link gets its file", false,
       [](const fs::path& d) {
         fs::create_symlink("made.txt", d / "link.txt");
         return d / "link.txt";
       },
       "ok", [&](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "link.txt")); has(d / "made.txt", content); },
       {"link.txt", "made.txt"}},
      {"the user's file in a folder the user may not write", false,
       [](const fs::path& d) {
         put(d / "own.txt", "old");
         if (root()) owner(d / "own.txt", kUser, kUser);
         // No temporary can be created beside the file here, yet the file itself is writable, so
         // the write must still succeed.
         fs::permissions(d, fs::perms(0555));
         return d / "own.txt";
       },
       "ok", [&](const fs::path& d) { has(d / "own.txt", content); }, {"own.txt"}},
      {"a new file in a folder the user may not write", true,
       [](const fs::path& d) {
         // Creating a name needs write permission on the folder, unlike writing a file that
         // already exists.
         fs::permissions(d, fs::perms(0555));
         return d / "new.txt";
       },
       "Permission denied (os error 13)", nullptr, {}},
      {"extended attributes are kept", false,
       [](const fs::path& d) {
         put(d / "tagged.txt", "old");
         if (root()) owner(d / "tagged.txt", kUser, kUser);
         // The length 3 leaves out the terminating NUL, so the attribute is exactly "lab". File
         // systems without user attributes fail here and the row is skipped.
         if (::setxattr((d / "tagged.txt").c_str(), "user.origin", "lab", 3, 0) != 0) return fs::path();
         return d / "tagged.txt";
       },
       "ok",
       [&](const fs::path& d) {
         has(d / "tagged.txt", content);
         // Zeroed, so the three bytes read back end in a NUL for the string comparison.
         char value[8] = {};
         EXPECT_EQ(::getxattr((d / "tagged.txt").c_str(), "user.origin", value, sizeof value), 3);
         EXPECT_STREQ(value, "lab");
       },
       {"tagged.txt"}},
      {"missing folder", false, [](const fs::path& d) { return d / "nope" / "x.txt"; },
       "No such file or directory (os error 2)", nullptr, {}},
      {"a folder", false,
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         return d / "sub";
       },
       "Is a directory (os error 21)", nullptr, {"sub"}},
      {"a pipe without a reader", false,
       [](const fs::path& d) {
         ::mkfifo((d / "pipe").c_str(), 0666);
         return d / "pipe";
       },
       kNotRegularFile, nullptr, {"pipe"}},
      {"a device", false, [](const fs::path&) { return fs::path("/dev/null"); }, kNotRegularFile, nullptr, {}},
      {"NUL in the name", false, [](const fs::path& d) { return fs::path(std::string(d / "a") + '\0' + "b"); },
       kNulInPath, nullptr, {}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root()) continue;
    fs::path dir = folder("case" + std::to_string(index++));
    fs::path target = c.setup(dir);
    if (target.empty()) continue;  // not possible on this file system
    // The preparation and the checks stay in the parent with its own rights; only the write runs
    // as the ordinary user.
    EXPECT_EQ(in_child([&] { return outcome(write_file(target, content)); }, /*as_user=*/true), c.expected);
    if (c.check) c.check(dir);
    // Compared for refused writes too, which must leave no temporary behind either.
    EXPECT_EQ(names_in(dir), c.left);
  }
}

// A write that cannot complete leaves the former content, whichever way the
// file is written: replaced whole (the writer's plain file), in place (hard
// links), or new.
void prepare(const fs::path& dir) {
  put(dir / "plain.txt", std::string(100, 'p'));
  // The second name is what makes linked.txt a file that has to be written in place. The filler
  // letters differ so that a mix-up of the two files would show.
  put(dir / "linked.txt", std::string(100, 'l'));
  fs::create_hard_link(dir / "linked.txt", dir / "twin.txt");
}

// The caller's run decides where the write happens: in a child with a limit, or directly in this
// process. The same error is expected for the three names.
void check_nothing_changes(const fs::path& dir, const std::string& expected,
                           const std::function<std::string(const std::function<std::string()>&)>& run) {
  auto before = names_in(dir);
  const std::string big(8192, 'N');
  for (const char* name : {"plain.txt", "linked.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run([&] { return outcome(write_file(dir / name, big)); }), expected);
  }
  EXPECT_EQ(bytes_of(dir / "plain.txt"), std::string(100, 'p'));
  // The twin is the same file as linked.txt, so a write in place that stopped half way would show
  // here as changed or cut content.
  EXPECT_EQ(bytes_of(dir / "twin.txt"), std::string(100, 'l'));
  EXPECT_EQ(names_in(dir), before);
}

TEST_F(Files, ALinkNamedWhereTheFileIsIsRefusedWhenAsked) {
  fs::path dir = base_ / "links";
  fs::create_directory(dir);
  put(dir / "target.txt", "kept");
  fs::create_symlink(dir / "target.txt", dir / "link");
  // Its target does not exist. Refusing must also mean that new.txt is not created through the
  // link, which is checked after the loop.
  fs::create_symlink(dir / "new.txt", dir / "dangling");
  const std::string loop = system_error_text(ELOOP);
  for (const char* name : {"link", "dangling"}) {
    auto read = read_file(dir / name, kNoReadLimit, FinalLink::Refuse);
    EXPECT_EQ(read ? "read" : read.error(), loop) << name;
    EXPECT_EQ(outcome(write_file(dir / name, "new", FinalLink::Refuse)), loop) << name;
    EXPECT_TRUE(fs::is_symlink(dir / name));
  }
  EXPECT_EQ(bytes_of(dir / "target.txt"), "kept");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  // Links on the way are followed; the file itself, absent or plain, as ever.
  fs::create_directory_symlink(dir, base_ / "via");
  // The first write creates the file and the second replaces it, both through the folder link
  // "via": only a link in the last place is refused.
  EXPECT_EQ(outcome(write_file(base_ / "via" / "plain.txt", "one", FinalLink::Refuse)), "ok");
  EXPECT_EQ(outcome(write_file(base_ / "via" / "plain.txt", "two", FinalLink::Refuse)), "ok");
  auto plain = read_file(base_ / "via" / "plain.txt", kNoReadLimit, FinalLink::Refuse);
  EXPECT_EQ(plain ? *plain : plain.error(), "two");
  auto followed = read_file(dir / "link");
  EXPECT_EQ(followed ? *followed : followed.error(), "kept") << "followed unless asked";
}

TEST_F(Files, TellsAFolderThatIsTheUsersOwn) {
  fs::path dir = base_ / "own";
  fs::create_directory(dir);
  put(base_ / "file", "x");
  fs::create_directory_symlink(dir, base_ / "link");
  EXPECT_EQ(outcome(check_own_folder(dir)), "ok");
  EXPECT_EQ(outcome(check_own_folder(base_ / "link")), "ok");
  // A path that is no folder is told apart from one that does not exist, both by the system's own
  // texts.
  EXPECT_EQ(outcome(check_own_folder(base_ / "file")), system_error_text(ENOTDIR));
  EXPECT_EQ(outcome(check_own_folder(base_ / "missing")), system_error_text(ENOENT));
  // The checks above have already run and count; only the ones with another owner are left out.
  if (!root()) GTEST_SKIP() << "giving files to another user needs root";
  const std::string refused = system_error_text(EACCES);
  owner(base_ / "link", kOther, kOther);
  EXPECT_EQ(outcome(check_own_folder(base_ / "link")), refused) << "another's link to our folder";
  // The link goes back to root before the folder is given away, so each refusal has a single
  // cause: first the link's owner, then the folder's.
  owner(base_ / "link", 0, 0);
  owner(dir, kOther, kOther);
  EXPECT_EQ(outcome(check_own_folder(dir)), refused);
  EXPECT_EQ(outcome(check_own_folder(base_ / "link")), refused) << "our link to another's folder";
}

TEST_F(Files, AWriteOverTheFileSizeLimitChangesNothing) {
  fs::path dir = base_ / "limited";
  fs::create_directory(dir);
  prepare(dir);
  // The limit raises SIGXFSZ, which would end the writer; it gets EFBIG instead.
  check_nothing_changes(dir, "File too large (os error 27)", [](const auto& body) {
    // 4096 bytes is half of the 8192 that are written, so the write cannot fit. If the signal were
    // not dealt with, the answer would be "killed by signal" and a number instead of the error.
    return in_child(body, /*as_user=*/false, /*fsize_limit=*/4096);
  });
}

TEST_F(Files, AWriteOnAFullDiskChangesNothing) {
  if (!root()) GTEST_SKIP() << "mounting a small file system needs root";
  fs::path dir = base_ / "full";
  fs::create_directory(dir);
  // Root without the right to mount, as in many containers, skips the test instead of failing it.
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << std::strerror(errno);
  // Unmounts however the test body is left, and before TearDown deletes the folder. Detaching
  // works even if something in the mount is still open.
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir};
  // Must come before the filler takes the space, or these files could not be written.
  prepare(dir);
  {
    std::ofstream filler(dir / "filler", std::ios::binary);
    std::string block(1024, 'f');
    // Each block is flushed, because otherwise the stream would buffer it and learn only later
    // that the disk is full. The loop ends at the first write that fails.
    while (filler.write(block.data(), block.size()) && filler.flush()) {}
  }
  check_nothing_changes(dir, "No space left on device (os error 28)", [](const auto& body) { return body(); });
  // No room for a second copy, but none needed: the same size goes in place.
  EXPECT_EQ(outcome(write_file(dir / "plain.txt", std::string(100, 'q'))), "ok");
  EXPECT_EQ(bytes_of(dir / "plain.txt"), std::string(100, 'q'));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"filler", "linked.txt", "plain.txt", "twin.txt"}));
}

// A writer killed while it writes leaves the former file whole or the new
// one whole, and nothing else.
TEST_F(Files, AWriterKilledPartWayLeavesNoTemporaryFile) {
  fs::path dir = base_ / "killed";
  fs::create_directory(dir);
  const std::string old_content(1000, 'o');
  put(dir / "plain.txt", old_content);
  // 128 MiB, so that the write is likely to be still running when the signal comes. It is built
  // before the fork, so the child spends no time on it.
  const std::string big(128 << 20, 'N');
  for (const char* name : {"plain.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    // The child sends one byte just before it starts to write, so the delay is counted from there
    // and not from the fork.
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(started[0]);
      if (::write(started[1], "x", 1)) {}
      (void)write_file(dir / name, big);
      ::_exit(0);
    }
    ::close(started[1]);
    char byte;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::close(started[0]);
    // Only a likely moment in the middle of the write, not a certain one, so the checks accept the
    // old file or the complete new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child has been waited for, so the folder no longer changes. The new file may or may not
    // exist, but no other name is allowed.
    std::set<std::string> expected = {"plain.txt"};
    if (fs::exists(dir / "new.txt")) expected.insert("new.txt");
    EXPECT_EQ(names_in(dir), expected);
    if (std::string(name) == "plain.txt") {
      std::string now = bytes_of(dir / "plain.txt");
      EXPECT_TRUE(now == old_content || now == big) << "cut to " << now.size() << " bytes";
    } else if (fs::exists(dir / "new.txt")) {
      // If the name exists at all it must have the full 134217728 bytes; a partial file must never
      // be visible under it.
      EXPECT_EQ(fs::file_size(dir / "new.txt"), big.size());
    }
  }
}

// What a writer killed between linking its temporary and renaming it left
// is removed by the next write of that file, whichever way that write goes;
// nothing else is, however it is named.
TEST_F(Files, TheNextWriteRemovesWhatAKilledWriterLeft) {
  struct Target {
    std::string name;
    std::function<void(const fs::path&)> setup;
    // Differs from name only for the link, where temporaries stand beside real.txt, the file that
    // is really written.
    std::string file;  // the file the temporaries stand beside
  } targets[] = {
      {"new.txt", [](const fs::path&) {}, "new.txt"},
      {"plain.txt", [](const fs::path& d) { put(d / "plain.txt", "old"); }, "plain.txt"},
      {"linked.txt",  // written in place
       [](const fs::path& d) {
         put(d / "linked.txt", "old");
         fs::create_hard_link(d / "linked.txt", d / "twin.txt");
       },
       "linked.txt"},
      {"link.txt",
       [](const fs::path& d) {
         put(d / "real.txt", "old");
         fs::create_symlink("real.txt", d / "link.txt");
       },
       "real.txt"},
  };
  int index = 0;
  for (const auto& target : targets) {
    SCOPED_TRACE(target.name);
    fs::path dir = folder("leftovers" + std::to_string(index++));
    target.setup(dir);
    // A leftover is named with a dot, the file's name, a dot, 16 lowercase hexadecimal digits and
    // ".tmp", for example ".new.txt.0123456789abcdef.tmp".
    const std::string ours = "." + target.file + ".";
    const std::set<std::string> removed = {ours + "0123456789abcdef.tmp", ours + "fedcba9876543210.tmp"};
    for (const auto& name : removed) put(dir / name, std::string(4096, 'N'));
    // Kept: other names, and our name on what a writer of ours never leaves.
    for (const auto& name : {ours + "0123456789abcde.tmp", ours + "0123456789ABCDEF.tmp",
                             ours + "0123456789abcdef.tmp.bak", target.file + ".0123456789abcdef.tmp",
                             std::string(".other.txt.0123456789abcdef.tmp"), std::string("kept.txt")}) {
      // Each name misses the pattern in one way: 15 digits, capitals, something after ".tmp", no
      // leading dot, or the name of another file.
      put(dir / name, "keep");
    }
    // From here the names fit the pattern exactly, but the entries do not: a folder, a link, a
    // file with a second name and a pipe. A test by name alone would delete them.
    fs::create_directory(dir / (ours + "1111111111111111.tmp"));
    fs::create_symlink("kept.txt", dir / (ours + "2222222222222222.tmp"));
    fs::create_hard_link(dir / "kept.txt", dir / (ours + "3333333333333333.tmp"));
    ::mkfifo((dir / (ours + "4444444444444444.tmp")).c_str(), 0666);
    if (root()) {
      put(dir / (ours + "5555555555555555.tmp"), "another user's");
      // The loop gives everything to kUser, so that ownership protects none of the other entries.
      // The last file goes to kOther afterwards, since the loop has just covered it too.
      for (const auto& entry : fs::directory_iterator(dir)) owner(entry.path(), kUser, kUser);
      owner(dir / (ours + "5555555555555555.tmp"), kOther, kOther);
    }
    // Taken from the folder itself, so the entry made only under root is included when it exists.
    std::set<std::string> expected = names_in(dir);
    for (const auto& name : removed) expected.erase(name);
    // Changes something only for new.txt, which the write creates; the other targets are already
    // in the set.
    expected.insert(target.name);
    EXPECT_EQ(in_child([&] { return outcome(write_file(dir / target.name, "new")); }, /*as_user=*/true), "ok");
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(bytes_of(dir / target.name), "new");
  }
}

}  // namespace
}  // namespace quarvel::platform
