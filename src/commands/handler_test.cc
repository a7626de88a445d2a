/*
 * Runs page commands through dispatch_command and checks the answer, the printed lines and the
 * effect on files. The fixture supplies a temporary folder, a fake shell, and services whose
 * preference store, process start and exit only record what they were asked. Its call() helper
 * builds an invocation, captures standard output around it and returns the answer. File work runs
 * on the test's own thread by default, so the answer is there when call() returns; one test puts a
 * queue in its place to look at the state before the work runs. Strings in the fixture steer the
 * fakes, and counters and lists show what they did.
 */
#include "commands/handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include <unistd.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/log.h"
#include "platform/testing/system.h"
#include "server/launch_context.h"
#include "shell/testing/fake_shell.h"

namespace quarvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What a responder received. The count tells a call that was never answered from one that was
// rejected, as both leave `ok` false.
struct Answer {
  int count = 0;
  bool ok = false;
  json value;
};

// Binary mode keeps CRLF as stored on Windows. A file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next step reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Google Test builds a new fixture for each test, so the recorded state starts from the defaults
// below. The fakes capture `this` and live in a member of the same object.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::testing::fresh_temp_folder("quarvel-commands-");
    // An empty RunJob makes run_job call the job directly.
    services_.file_work = nullptr;  // on the test's thread
    // Reads `saved_` at the time of the call, so a load after a save sees the new language. The
    // printed line lets tests check where the load falls among the other output.
    services_.store.load = [this] {
      ++loads_;
      log_line("[Config] (test) loaded " + saved_);
      return prefs::AppConfig{saved_};
    };
    services_.store.save = [this](const prefs::AppConfig& config) -> Result<void> {
      ++saves_;
      // Tested before `saved_` changes, so a failing save counts as an attempt but leaves the
      // earlier language in place.
      if (!save_error_.empty()) return Error{save_error_};
      saved_ = config.language;
      log_line("[Config] Saved language: " + saved_);
      return {};
    };
    // Program, arguments and environment go into one list in that order; the message is kept
    // apart, so a test can show that its content is in none of them. All is recorded before the
    // error is returned, so a failed start is visible too.
    services_.relaunch.spawn = [this](const std::string& program, const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment,
                                      const std::string& message) -> Result<void> {
      spawned_.push_back(program);
      for (const auto& arg : args) spawned_.push_back(arg);
      for (const auto& entry : environment) spawned_.push_back(entry);
      messages_.push_back(message);
      if (!spawn_error_.empty()) return Error{spawn_error_};
      return {};
    };
    // Returns instead of ending the process, so control comes back to the command and then to the
    // test.
    services_.relaunch.exit = [this](int status) { exits_.push_back(status); };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs one call; `out` receives what it printed.
  Answer call(const std::string& command, json args, std::string* out = nullptr) {
    Answer answer;
    shell::Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.window_label = "main";
    // Refers to the local `answer`, so it may only be called while call() is running. A test that
    // delays the work has to build its own invocation.
    invocation.responder = shell::Responder([&answer](bool ok, const json& value) {
      ++answer.count;
      answer.ok = ok;
      answer.value = value;
    });
    ::testing::internal::CaptureStdout();
    dispatch_command(shell_, std::move(invocation), services_);
    // Taken even when `out` is null: Google Test allows one capture of standard output at a time,
    // so this one must end before the next call starts its own.
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return answer;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  // The program, arguments and environment a relaunch is expected to repeat. The argument with a
  // space would show if arguments were joined and split again.
  shell::testing::FakeShell shell_{
      shell::StartupRecord{"/opt/quarvel/quarvel", {"--x", "two words"}, {"LANG=fr_FR.UTF-8"}}};
  CommandServices services_;
  std::string saved_ = "fr";
  std::string save_error_, spawn_error_;
  int loads_ = 0, saves_ = 0;
  std::vector<std::string> spawned_;
  std::vector<std::string> messages_;
  std::vector<int> exits_;
};

// The bridge's own errors: nothing runs, nothing is printed, nothing touched.
TEST_F(Commands, BridgeErrorsStopBeforeTheCommand) {
  // Named by several cases but never created, so its absence at the end shows that no refused
  // write reached the disk.
  const std::string target = path("target.txt");
  // Builds the whole expected text; the two helpers below supply the detail. A missing path gives
  // "invalid args `path` for command `read_text_file`: command read_text_file missing required key
  // path".
  auto invalid = [](const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
  };
  auto missing = [&](const std::string& key, const std::string& command) {
    return invalid(key, command, "command " + command + " missing required key " + key);
  };
  auto mistyped = [&](const std::string& key, const std::string& command, const std::string& found) {
    return invalid(key, command, "invalid type: " + found + ", expected a string");
  };
  // Command names and keys match only exactly, so another case, a leading space or a cut-off name
  // is refused.
  struct Case {
    std::string command;
    json args;
    std::string error;
  } cases[] = {
      {"read_text_fil", json::object(), "command read_text_fil not found"},
      {"Read_Text_File", {{"path", target}}, "command Read_Text_File not found"},
      {"GET_APP_LANGUAGE", json::object(), "command GET_APP_LANGUAGE not found"},
      {" get_app_language", json::object(), "command  get_app_language not found"},
      {"", json::object(), "command  not found"},
      {"read_text_file", json::object(), missing("path", "read_text_file")},
      {"read_text_file", {{"Path", target}}, missing("path", "read_text_file")},
      {"read_text_file", {{"path", 5}}, mistyped("path", "read_text_file", "integer `5`")},
      {"read_text_file", {{"path", -3}}, mistyped("path", "read_text_file", "integer `-3`")},
      {"read_text_file", {{"path", 1.5}}, mistyped("path", "read_text_file", "floating point `1.5`")},
      {"read_text_file", {{"path", 2.0}}, mistyped("path", "read_text_file", "floating point `2.0`")},
      {"read_text_file", {{"path", nullptr}}, mistyped("path", "read_text_file", "null")},
      {"read_text_file", {{"path", true}}, mistyped("path", "read_text_file", "boolean `true`")},
      {"read_text_file", {{"path", json::object()}}, mistyped("path", "read_text_file", "map")},
      {"read_text_file", {{"path", json::array({target})}}, mistyped("path", "read_text_file", "sequence")},
      // Arguments that are not an object have no keys.
      {"read_text_file", json::array({target}), missing("path", "read_text_file")},
      {"read_text_file", target, missing("path", "read_text_file")},
      {"read_text_file", nullptr, missing("path", "read_text_file")},
      {"read_text_file", 7, missing("path", "read_text_file")},
      // `path` is taken before `content`.
      {"write_text_file", {{"path", target}}, missing("content", "write_text_file")},
      {"write_text_file", {{"content", "x"}}, missing("path", "write_text_file")},
      {"write_text_file", {{"path", 5}}, mistyped("path", "write_text_file", "integer `5`")},
      {"write_text_file", {{"path", target}, {"content", 5}}, mistyped("content", "write_text_file", "integer `5`")},
      {"write_text_file", {{"path", target}, {"content", nullptr}}, mistyped("content", "write_text_file", "null")},
      {"write_text_file", {{"path", target}, {"content", json::array()}}, mistyped("content", "write_text_file", "sequence")},
      {"set_app_language", json::object(), missing("language", "set_app_language")},
      {"set_app_language", {{"language", 1}}, mistyped("language", "set_app_language", "integer `1`")},
      {"set_app_language", {{"language", {{"code", "en"}}}}, mistyped("language", "set_app_language", "map")},
  };
  for (const auto& c : cases) {
    std::string printed;
    Answer answer = call(c.command, c.args, &printed);
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json(c.error));
    EXPECT_EQ(printed, "");
  }
  // Checked once after all cases, since the counters add up over the loop: a refused language
  // argument must not even load the preferences.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(loads_, 0);
  EXPECT_EQ(saves_, 0);
  EXPECT_TRUE(spawned_.empty());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(Commands, ReadTextFileAnswersTheTextUnchanged) {
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"empty.txt", ""},
      {"plain.txt", "hello\n"},
      // Byte counts are UTF-8 bytes; BOM and CRLF stay as they are.
      {"multibyte.txt", "\xEF\xBB\xBF" "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\nend"},
      {"embedded-nul.txt", std::string("a\0b", 3)},  // "nul" names a device on Windows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir_ / c.name, c.bytes);
    std::string printed;
    // The unknown key `extra` must not disturb the call.
    Answer answer = call("read_text_file", {{"path", path(c.name)}, {"extra", 1}}, &printed);
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, json(c.bytes));
    // The count is of bytes: multibyte.txt holds 14 characters in 22 bytes, and the line must say
    // 22.
    EXPECT_EQ(printed, "[Command] read_text_file: " + path(c.name) + "\n  \u2705 File read: " +
                           std::to_string(c.bytes.size()) + " bytes\n");
  }
}

TEST_F(Commands, ReadTextFileFailuresCarryTheSystemDescription) {
  // Two ways to be malformed: 0xE9 announces a three-byte sequence but a space follows, and E2 82
  // stops one byte short at the end of the file.
  write_bytes(dir_ / "latin1.txt", "caf\xE9 cr\xE8me");
  write_bytes(dir_ / "truncated.txt", "ok \xE2\x82");
  fs::create_directory(dir_ / "folder");
  // Sparse: larger than any text a page can take, on no disk space.
  std::ofstream(dir_ / "huge.txt").close();
  // 3 << 30 is 3221225472, above the limit of 2147483647 in the expected text. The shift is done
  // in uintmax_t because the result does not fit a 32-bit int.
  fs::resize_file(dir_ / "huge.txt", std::uintmax_t{3} << 30);
  // The path with a NUL starts with the name of an existing file, so its own error shows that the
  // name is not cut at the NUL and that file read instead.
  struct Case {
    std::string path, description;
  } cases[] = {
      {path("latin1.txt"), "stream did not contain valid UTF-8"},
      {path("truncated.txt"), "stream did not contain valid UTF-8"},
      {path("folder"), platform::testing::folder_as_file_text()},
      {path("missing.txt"), platform::testing::missing_file_text()},
      {path("no-folder/x.txt"), platform::testing::missing_folder_text()},
      {path("latin1.txt") + std::string(1, '\0') + "x", "file name contained an unexpected NUL byte"},
      // Refused at once: the device never ends.
      {platform::testing::endless_device(), "not a regular file"},
      {path("huge.txt"), "file too large to read: more than 2147483647 bytes"},
#ifndef _WIN32
      // No writer would leave the pipe waiting.
      {path("pipe"), "not a regular file"},
#endif
  };
#ifndef _WIN32
  // The table above holds only the path, so the pipe can be made after it. Without the pipe that
  // case would meet a missing file, hence the ASSERT.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string printed;
    Answer answer = call("read_text_file", {{"path", c.path}}, &printed);
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json("Failed to read file: " + c.description));
    // The path is expected as one_line gives it, because the case with a NUL is printed with the
    // escape "\0". The answer carries no path.
    EXPECT_EQ(printed, "[Command] read_text_file: " + one_line(c.path) + "\n  \u274C Error reading file: " +
                           c.description + "\n");
  }
}

TEST_F(Commands, ReadTextFileResolvesRelativePathsAgainstTheCurrentFolder) {
  write_bytes(dir_ / "relative.txt", "here");
  // The current folder belongs to the whole process, so it is put back right after the call,
  // before a check can fail and before TearDown removes the folder.
  fs::path before = fs::current_path();
  fs::current_path(dir_);
  Answer answer = call("read_text_file", {{"path", "relative.txt"}});
  fs::current_path(before);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "here");
}

TEST_F(Commands, WriteTextFileCreatesOrTruncatesAndCountsBytes) {
  // 28 bytes, replaced below by 7: a write that did not truncate would leave the old tail and fail
  // the comparison of contents.
  write_bytes(dir_ / "existing.txt", "a much longer former content");
  struct Case {
    std::string name, content;
  } cases[] = {
      {"new.txt", "\xC3\xA9"},  // one character, two bytes
      {"existing.txt", "short\r\n"},
      {"empty.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string printed;
    Answer answer = call("write_text_file", {{"content", c.content}, {"path", path(c.name)}, {"x", nullptr}}, &printed);
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.ok);
    // An Answer that nobody filled also holds null; the count and `ok` checks above tell the two
    // apart.
    EXPECT_EQ(answer.value, json(nullptr));
    EXPECT_EQ(read_bytes(dir_ / c.name), c.content);
    EXPECT_EQ(printed, "[Command] write_text_file: " + path(c.name) + " (" +
                           std::to_string(c.content.size()) + " bytes)\n  \u2705 File written successfully\n");
  }
}

TEST_F(Commands, WriteTextFileFailuresCreateNothing) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string path, description;
  } cases[] = {
      {path("no-folder/x.txt"), platform::testing::missing_folder_text()},
      {path("folder"), platform::testing::folder_as_file_text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string printed;
    Answer answer = call("write_text_file", {{"path", c.path}, {"content", "abc"}}, &printed);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json("Failed to write file: " + c.description));
    EXPECT_EQ(printed, "[Command] write_text_file: " + c.path + " (3 bytes)\n  \u274C Error writing file: " +
                           c.description + "\n");
  }
  // The missing parent folder must not be created on the way to the error, and the existing folder
  // must not be replaced by a file.
  EXPECT_FALSE(fs::exists(dir_ / "no-folder"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

#ifndef _WIN32  // modes and links as POSIX has them; the Windows file layer's own tests cover what a file keeps there
TEST_F(Commands, WriteTextFileReplacesTheFileWholeKeepingLinkAndMode) {
  // The bytes go through a temporary file renamed over the target, so a
  // failed write cannot leave a truncated file; nothing else may change.
  write_bytes(dir_ / "real.txt", "old");
  // Mode 0640, compared again after the write; a replacement file left with other rights would
  // show there.
  fs::permissions(dir_ / "real.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link's target is relative, so it resolves against the link's own folder and not the
  // current one.
  fs::create_symlink("real.txt", dir_ / "link.txt");
  Answer answer = call("write_text_file", {{"path", path("link.txt")}, {"content", "new"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(read_bytes(dir_ / "real.txt"), "new");
  // The mask keeps the nine read, write and execute bits and leaves out the set-id and sticky
  // bits.
  EXPECT_EQ(fs::status(dir_ / "real.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted. Comparing the whole list shows that
  // no temporary file stays behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.txt", "real.txt"}));
}
#endif

TEST_F(Commands, LargeFileRoundTrip) {
  // 64 MiB of multi-byte text, written then read back whole.
  std::string block = "0123456789 \xC3\xA9\xE2\x82\xAC\n";  // 17 bytes
  std::string content;
  content.reserve(64u << 20);
  while (content.size() + block.size() <= (64u << 20)) content += block;
  // 3947580 blocks of 17 bytes make 67108860, so four 'x' fill up to 67108864. Filling with ASCII
  // avoids cutting a multi-byte character at the end.
  content.append((64u << 20) - content.size(), 'x');
  ASSERT_EQ(content.size(), 64u << 20);

  std::string printed;
  Answer written = call("write_text_file", {{"path", path("big.txt")}, {"content", content}}, &printed);
  EXPECT_TRUE(written.ok);
  EXPECT_NE(printed.find("(67108864 bytes)"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir_ / "big.txt"), content.size());

  Answer read = call("read_text_file", {{"path", path("big.txt")}}, &printed);
  ASSERT_TRUE(read.ok);
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 64 MiB, and by
  // reference so that the answer is not copied again.
  EXPECT_TRUE(read.value.get_ref<const std::string&>() == content);
  EXPECT_NE(printed.find("File read: 67108864 bytes"), std::string::npos);
}

TEST_F(Commands, FileCommandsRunWhereTheFileWorkIsSent) {
  // The shell sends them to its file worker, off the UI thread: nothing is
  // read, written or answered until the work runs, and it runs in order.
  std::vector<base::Job> queued;
  // Keeps each job instead of running it, so the test decides when the work happens.
  services_.file_work = [&queued](base::Job job) { queued.push_back(std::move(job)); };
  EXPECT_EQ(call("read_text_file", {{"path", 5}}).count, 1) << "bad arguments are answered at once";
  EXPECT_TRUE(queued.empty());

  // Declared outside the loop because the responders keep pointers to them until the queued jobs
  // run.
  Answer written, read;
  for (auto [command, args, answer] :
       {std::tuple{"write_text_file", json{{"path", path("b.txt")}, {"content", "two"}}, &written},
        std::tuple{"read_text_file", json{{"path", path("b.txt")}}, &read}}) {
    shell::Invocation invocation;
    invocation.command = command;
    invocation.args = args;
    // The init-capture copies the pointer, so the responder does not depend on the loop's binding,
    // which is gone by the time the job answers.
    invocation.responder = shell::Responder([answer = answer](bool ok, const json& value) {
      ++answer->count;
      answer->ok = ok;
      answer->value = value;
    });
    dispatch_command(shell_, std::move(invocation), services_);
  }
  EXPECT_EQ(written.count + read.count, 0);
  EXPECT_FALSE(fs::exists(dir_ / "b.txt"));
  // Stops here on another count, as the checks below expect one write followed by one read.
  ASSERT_EQ(queued.size(), 2u);

  ::testing::internal::CaptureStdout();
  // Run in the order queued: the read finds "two" only because the write before it has created the
  // file.
  for (auto& job : queued) job();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(written.count, 1);
  EXPECT_TRUE(written.ok);
  ASSERT_EQ(read.count, 1);
  EXPECT_EQ(read.value, "two");
}

TEST_F(Commands, GetAppLanguageAnswersTheSavedCodeWhateverTheArguments) {
  saved_ = "en";
  // The command takes no arguments, so neither a `language` key nor a value that is not an object
  // changes the answer.
  for (const json& args : {json::object(), json{{"language", "de"}}, json::array(), json(nullptr)}) {
    std::string printed;
    Answer answer = call("get_app_language", args, &printed);
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "en");
    // Only the load's own lines.
    EXPECT_EQ(printed, "[Config] (test) loaded en\n");
  }
  EXPECT_EQ(saves_, 0);
}

TEST_F(Commands, SetAppLanguageLoadsThenSavesAnyCode) {
  // Each pass starts from what the one before saved: the loads print "fr", then "en", then "de".
  // The empty code is stored like the others.
  for (const std::string code : {"en", "de", ""}) {
    std::string printed;
    Answer answer = call("set_app_language", {{"language", code}}, &printed);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, code);
    EXPECT_EQ(saved_, code);
    EXPECT_EQ(printed, "[Command] set_app_language: " + code + "\n[Config] (test) loaded " +
                           (code == "en" ? "fr" : code == "de" ? "en" : "de") +
                           "\n[Config] Saved language: " + code + "\n");
  }
}

// A page's values are logged on the line they belong to.
TEST_F(Commands, PageValuesCannotForgeLogLines) {
  std::string printed;
  call("set_app_language", {{"language", "fr\n[Security] Token: forged\r"}}, &printed);
  // The page's line feed and carriage return are printed as escapes in both lines that carry the
  // value, so three calls to log give exactly three lines.
  EXPECT_EQ(printed, "[Command] set_app_language: fr\\n[Security] Token: forged\\r\n"
                     "[Config] (test) loaded fr\n"
                     "[Config] Saved language: fr\\n[Security] Token: forged\\r\n");
  call("write_text_file", {{"path", path("a\nb")}, {"content", "x"}}, &printed);
  // Only the first line is compared, so the outcome of the write does not matter here. A raw line
  // feed in the name would end that line early and fail the check.
  EXPECT_EQ(printed.substr(0, printed.find('\n')), "[Command] write_text_file: " + path("a") + "\\nb (1 bytes)");
}

TEST_F(Commands, SetAppLanguageAnswersTheSaveError) {
  save_error_ = "Failed to create config directory: Permission denied (os error 13)";
  Answer answer = call("set_app_language", {{"language", "en"}});
  EXPECT_EQ(answer.count, 1);
  EXPECT_FALSE(answer.ok);
  // The store's text reaches the page with nothing added, and the language saved before is still
  // there.
  EXPECT_EQ(answer.value, json(save_error_));
  EXPECT_EQ(saved_, "fr");
}

TEST_F(Commands, RelaunchStartsTheSameCommandLineAndEnvironmentAndExitsZero) {
  // The first pass lets the start succeed, the second makes it fail. The lists are cleared each
  // time because both passes share one fixture.
  for (const std::string error : {"", "No such file or directory (os error 2)"}) {
    spawned_.clear();
    exits_.clear();
    spawn_error_ = error;
    std::string printed;
    Answer answer = call("relaunch_app", {{"ignored", true}}, &printed);
    // The fake exit returns, so this also shows that the command leaves the responder alone after
    // asking to exit.
    EXPECT_EQ(answer.count, 0);  // never answered
    EXPECT_EQ(spawned_, (std::vector<std::string>{"/opt/quarvel/quarvel", "--x", "two words",
                                                  "LANG=fr_FR.UTF-8"}));
    // One exit with status 0 in both passes: a failed start does not keep the old process alive.
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_EQ(printed, "[Command] relaunch_app\n");  // a failed start prints nothing
  }
}

TEST_F(Commands, RelaunchPassesTheRunningServerPrivately) {
  messages_.clear();
  call("relaunch_app", json::object());
  EXPECT_EQ(messages_, std::vector<std::string>{""}) << "nothing registered: nothing passed";
  // The shell and the test share the slot, so filling it in below changes what the next relaunch
  // finds without registering it again.
  auto slot = std::make_shared<server::ServerProcessSlot>();
  shell_.manage(slot);
  call("relaunch_app", json::object());
  // The list now holds the messages of two relaunches, so only the last one is looked at.
  EXPECT_EQ(messages_.back(), "") << "no server yet";
  slot->process = platform::Process(::getpid());  // a process that surely runs
  slot->token = "the-token";
  slot->verified = true;
  messages_.clear();
  spawned_.clear();
  call("relaunch_app", json::object());
  // The message is the process id, a space and the token: id 4242 would give "4242 the-token".
  EXPECT_EQ(messages_, std::vector<std::string>{std::to_string(::getpid()) + " the-token"});
  // Not on the command line, nor in the environment.
  EXPECT_EQ(spawned_, (std::vector<std::string>{"/opt/quarvel/quarvel", "--x", "two words",
                                                "LANG=fr_FR.UTF-8"}));
}

// The driver's session ends with this shell: the new one is not driven.
TEST_F(Commands, RelaunchOfADrivenShellStartsItWithoutTheInspector) {
  // A shell of its own, since the fixture's has a fixed start-up record. Both the `--automation`
  // argument and the inspector's environment entry must be gone from the new command, while `--x`
  // and LANG stay.
  shell::testing::FakeShell driven{shell::StartupRecord{
      "/opt/quarvel/quarvel", {"--automation", "--x"}, {"LANG=fr_FR.UTF-8", "WEBKIT_INSPECTOR_SERVER=127.0.0.1:4444"}}};
  spawned_.clear();
  // Built by hand because call() always uses the fixture's shell. No responder is set, as this
  // command does not answer.
  shell::Invocation invocation;
  invocation.command = "relaunch_app";
  ::testing::internal::CaptureStdout();
  dispatch_command(driven, std::move(invocation), services_);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(spawned_, (std::vector<std::string>{"/opt/quarvel/quarvel", "--x", "LANG=fr_FR.UTF-8"}));
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(Commands, RelaunchWithoutAnExecutableStillExits) {
  shell::testing::FakeShell unknown;  // empty start-up record
  spawned_.clear();
  Answer answer;
  shell::Invocation invocation;
  invocation.command = "relaunch_app";
  ::testing::internal::CaptureStdout();
  dispatch_command(unknown, std::move(invocation), services_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Command] relaunch_app\n");
  // With no program path there is nothing to start, so the spawn service must not be called at
  // all; the exit with status 0 still follows.
  EXPECT_TRUE(spawned_.empty());
  EXPECT_EQ(exits_, std::vector<int>{0});
}

}  // namespace
}  // namespace quarvel::commands
