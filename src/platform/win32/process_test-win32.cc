// Process creation, forced end, wait, end by image name and the detached
// start on Windows, with the tests' child program in place of scripts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/detached.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/testing/system.h"

namespace quarvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::test_child_program;

// Binary mode keeps a carriage return visible to the comparisons. A file not yet there gives no
// lines, which lets wait_for_report poll for it.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The child writes its report last of all; waits until it ends in "done".
std::vector<std::string> wait_for_report(const fs::path& path) {
  // 1000 rounds of 10 ms make about ten seconds. Running out gives an empty list, which fails the
  // callers' checks on size or content.
  for (int i = 0; i < 1000; ++i) {
    auto lines = read_lines(path);
    if (!lines.empty() && lines.back() == "done") return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// Borrows the handle: the Process still owns it, so callers must not close it.
HANDLE native(const Process& process) { return reinterpret_cast<HANDLE>(process.handle()); }

// A wait of zero length only polls: the handle is signaled once the process has ended, and a
// timeout means it has not.
bool running(const Process& process) { return WaitForSingleObject(native(process), 0) == WAIT_TIMEOUT; }

// Gives each test a folder of its own and ends whatever the test put into started_. A test that
// starts a process should move it there at once, so that a failed assertion does not leave it
// running.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quarvel-process-" + std::to_string(std::random_device{}()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Ended and waited for before the folder goes, since Windows does not delete the file of a
    // running program. The results are dropped because many tests have already ended their
    // processes.
    for (Process& process : started_) {
      (void)force_end(process);
      (void)wait_for_exit(process);
    }
    started_.clear();
    std::error_code ignored;
    // With an error code given, a file that cannot be removed does not throw out of the teardown.
    fs::remove_all(folder_, ignored);
  }

  // A copy of the child program under `relative` in the test's folder.
  fs::path child_copy(const fs::path& relative) {
    fs::create_directories((folder_ / relative).parent_path());
    // Overwriting allows a second copy to the same place, but not while a process runs from it:
    // Windows refuses to write to a running image.
    fs::copy_file(test_child_program(), folder_ / relative, fs::copy_options::overwrite_existing);
    return folder_ / relative;
  }

  // A child that sleeps for a minute, under its own file name.
  Process& start_sleeper(const fs::path& relative) {
    child_copy(relative);
    return start_linked(relative);
  }

  // The same, from the file already at `relative`.
  Process& start_linked(const fs::path& relative) {
    // Set before current_environment() is called below, because the child learns what to do from
    // this variable in the environment it is given.
    ScopedEnv what("QUARVEL_TEST_CHILD", "sleep:60000");
    auto started = start_process(folder_ / relative, folder_, current_environment(),
                                 "QUARVEL_SECURITY_TOKEN", "t");
    EXPECT_TRUE(started) << started.error();
    started_.push_back(std::move(*started));
    return started_.back();
  }

  fs::path folder_;
  std::deque<Process> started_;  // references to its elements stay valid
};

TEST_F(ProcessTest, StartsInTheWorkingFolderWithoutArgumentsOrWindowAndWithTheVariableReplaced) {
  fs::create_directories(folder_ / "work");
  child_copy("bin/server.exe");
  // The child's environment is the one given, not ours: a variable of ours
  // that is not in it must not reach the child.
  ScopedEnv ours("QUARVEL_PROCESS_TEST_OURS", "ours only");
  // Names are one in any letter case: none of these may pass.
  Environment given = current_environment();
  // The two other spellings of the token must be dropped. The longer name must stay: it shares the
  // token name's 22 characters, but has an underscore, not an equals sign, after them. The entry
  // with an empty value must stay as well.
  for (const char* entry : {"quarvel_security_token=inherited-lower", "QUARVEL_PROCESS_TEST_KEPT=kept value",
                            "Quarvel_Security_Token=inherited-mixed", "QUARVEL_SECURITY_TOKEN_LONGER=kept too",
                            "QUARVEL_PROCESS_TEST_EMPTY="}) {
    given.push_back(entry);
  }
  given.push_back("QUARVEL_TEST_CHILD=report:" + (folder_ / "report.txt").string());
  // current_environment() was taken after our variable was set, so it has to be removed from the
  // copy to be missing from what is given.
  std::erase_if(given, [](const std::string& entry) { return entry.starts_with("QUARVEL_PROCESS_TEST_OURS="); });

  // A relative program path names a file from our folder, not the child's.
  fs::path previous = fs::current_path();
  // The current folder belongs to the whole test process. It is put back, and the captures are
  // ended, before the first assertion, so a failure cannot leave either changed for later tests.
  fs::current_path(folder_);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto started = start_process("bin/server.exe", "work", given, "QUARVEL_SECURITY_TOKEN", "fresh-token");
  // Waiting while the capture is still on makes sure that all the child wrote is in it.
  bool waited = started && wait_for_exit(*started);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  fs::current_path(previous);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(waited);
  // Our standard handles are the child's.
  EXPECT_EQ(out, "to-our-stdout\n");
  EXPECT_EQ(err, "to-our-stderr\n");
  // Starts at a value that is not success, so a failed query cannot pass for exit code 0.
  DWORD code = 99;
  GetExitCodeProcess(native(*started), &code);
  EXPECT_EQ(code, 0u);

  auto report = read_lines(folder_ / "report.txt");
  // The report holds the working folder, the console state, the argument count, then the
  // environment and "done" last. Four lines are the least that make the indexing below valid.
  ASSERT_GE(report.size(), 4u);
  EXPECT_TRUE(fs::equivalent(fs::path(report[0]), folder_ / "work")) << report[0];
  EXPECT_EQ(report[1], "console=no");
  EXPECT_EQ(report[2], "args=0");
  EXPECT_EQ(report.back(), "done");
  const std::vector<std::string> environment(report.begin() + 3, report.end() - 1);
  auto has = [&](const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
  };
  std::vector<std::string> tokens;
  for (const std::string& entry : environment) {
    // Searching from the second character copes with the system's per-drive entries, which begin
    // with an equals sign: "=C:=C:\work" gives the name "=C:".
    std::string name = entry.substr(0, entry.find('=', 1));
    // Widening byte by byte is enough here, as the name compared with is plain ASCII.
    if (CompareStringOrdinal(std::wstring(name.begin(), name.end()).c_str(), -1,
                             L"QUARVEL_SECURITY_TOKEN", -1, TRUE) == CSTR_EQUAL) {
      tokens.push_back(entry);
    }
    EXPECT_FALSE(entry.starts_with("QUARVEL_PROCESS_TEST_OURS=")) << "our own environment leaked";
  }
  // Comparing the whole list shows both that the new value arrived and that no other spelling of
  // the name came with it.
  EXPECT_EQ(tokens, std::vector<std::string>{"QUARVEL_SECURITY_TOKEN=fresh-token"});
  for (const std::string& entry : given) {
    if (!entry.starts_with("quarvel_security_token=") && !entry.starts_with("Quarvel_Security_Token=")) {
      EXPECT_TRUE(has(entry)) << entry;
    }
  }
}

TEST_F(ProcessTest, ReportsWhyAProcessCannotBeCreated) {
  fs::create_directories(folder_ / "a_folder.exe");
  std::ofstream(folder_ / "not_a_program.exe") << "echo hello\n";
  child_copy("fine.exe");
  // Each case spoils one thing and expects the system's own error for it, so a general failure
  // text would not pass.
  struct Case {
    fs::path program;
    fs::path working_folder;
    int code;
  } cases[] = {
      {folder_ / "a_folder.exe", folder_, testing::folder_as_program_error()},
      {folder_ / "not_a_program.exe", folder_, ERROR_BAD_EXE_FORMAT},
      {folder_ / "missing.exe", folder_, ERROR_FILE_NOT_FOUND},
      {folder_ / "fine.exe", folder_ / "no_such_folder", ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    auto started = start_process(c.program, c.working_folder, current_environment(),
                                 "QUARVEL_SECURITY_TOKEN", "t");
    // A start that should have failed is still handed to the teardown, so the process does not
    // outlive the test.
    if (started) started_.push_back(std::move(*started));
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), system_error_text(c.code)) << c.program;
  }
}

TEST_F(ProcessTest, ForceEndAndWaitEndAProcessAndTolerateOneAlreadyGone) {
  Process& sleeper = start_sleeper("long.exe");
  ASSERT_TRUE(running(sleeper));
  EXPECT_TRUE(force_end(sleeper));
  EXPECT_TRUE(wait_for_exit(sleeper));
  DWORD code = 0;
  GetExitCodeProcess(native(sleeper), &code);
  // 1 is the exit code force_end passes to TerminateProcess, which tells a forced end from the
  // child finishing by itself with 0.
  EXPECT_EQ(code, 1u);
  // Gone: ending it again counts as done, and waiting again returns at once.
  EXPECT_TRUE(force_end(sleeper));
  EXPECT_TRUE(wait_for_exit(sleeper));
  // A process of nobody's cannot be ended or waited for.
  EXPECT_EQ(force_end(Process()).error(), system_error_text(ERROR_INVALID_HANDLE));
  EXPECT_EQ(wait_for_exit(Process()).error(), system_error_text(ERROR_INVALID_HANDLE));
}

TEST_F(ProcessTest, EndsOnlyTheProcessesOfTheImageNameThatAreOurs) {
  // A random number from 0 to 99999 keeps the name apart from other processes of this user, which
  // the call below also looks through.
  std::string name = "qv-victim-" + std::to_string(std::random_device{}() % 100000);
  Process& ours = start_sleeper(name + ".exe");
  // Our file under another folder (a hard link): ours too.
  fs::create_directories(folder_ / "linked");
  // A hard link is a second name for one file, so its volume and file index equal those of the
  // first, although the path differs.
  fs::create_hard_link(folder_ / (name + ".exe"), folder_ / "linked" / (name + ".exe"));
  Process& linked = start_linked("linked/" + name + ".exe");
  // Another file of that name: another program's, unless it carries our secret.
  Process& other = start_sleeper("other/" + name + ".exe");
  Process* with_secret = nullptr;
  {
    ScopedEnv secret("QUARVEL_PROCESS_TEST_SECRET", "the secret");
    // Started from the file already there: a new copy would have to overwrite the image that the
    // process above is running. Only the secret in its environment sets the two apart.
    with_secret = &start_linked("other/" + name + ".exe");
  }
  // Near misses of the name: if 42 was drawn, these are "qv-victim-42-not.exe" and
  // "qv-victim-4.exe" beside "qv-victim-42.exe". The whole name has to match, not a part of it.
  Process& longer_name = start_sleeper(name + "-not.exe");
  Process& prefix_name = start_sleeper(name.substr(0, name.size() - 1) + ".exe");

  // One file identity covers both the first process and the linked one; the variable and its value
  // cover the process from the other file.
  const OwnProcesses own{{*file_identity(folder_ / (name + ".exe"))}, "QUARVEL_PROCESS_TEST_SECRET", "the secret"};
  end_processes_by_image_name({name + ".exe"}, own);

  for (Process* ended : {&ours, &linked, with_secret}) {
    // Termination completes after the call that asks for it returns, so this waits, for at most 30
    // seconds.
    EXPECT_EQ(WaitForSingleObject(native(*ended), 30000), WAIT_OBJECT_0);
  }
  for (Process* spared : {&other, &longer_name, &prefix_name}) {
    EXPECT_TRUE(running(*spared)) << "a process not ours was ended";
  }

  // A name nothing carries is harmless.
  end_processes_by_image_name({"qv-nothing-carries-this-name.exe", ""}, own);
  end_processes_by_image_name({}, own);
  EXPECT_TRUE(running(longer_name));
}

TEST_F(ProcessTest, EndingAProcessTreeEndsItsJobAndWhatDescendsFromIt) {
  fs::path report = folder_ / "spawned.txt";
  Process* server = nullptr;
  {
    ScopedEnv what("QUARVEL_TEST_CHILD", "spawn:" + report.string());
    auto started = start_process(child_copy("server.exe"), folder_, current_environment(),
                                 "QUARVEL_PROCESS_TEST_SECRET", "the secret");
    ASSERT_TRUE(started) << started.error();
    started_.push_back(std::move(*started));
    server = &started_.back();
  }
  EXPECT_NE(server->group(), Process::kNoHandle) << "in a job of its own";
  // The report is complete once the children exist, so the tree seen below can include them. Its
  // three lines are two process ids and "done".
  auto lines = wait_for_report(report);
  ASSERT_EQ(lines.size(), 3u);
  std::vector<HANDLE> children;
  for (size_t i = 0; i < 2; ++i) {
    // Opened while the children run: a held handle keeps the id from passing to another process,
    // so the waits below are about these very children.
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(lines[i]));
    ASSERT_NE(child, nullptr);
    children.push_back(child);
  }
  // Started by this test and not by the server, and without the secret, so neither descent nor
  // environment makes it part of the tree.
  Process& stranger = start_sleeper("stranger.exe");

  // The tree is seen before anything is ended, as the argument is evaluated first. Later, the
  // ended parents would be missing from the snapshot and their children could not be traced
  // through them.
  ASSERT_TRUE(end_process_tree(*server, see_process_tree(*server, "QUARVEL_PROCESS_TEST_SECRET", "the secret")));
  ASSERT_TRUE(wait_for_exit(*server));
  for (HANDLE child : children) {
    EXPECT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0) << "a child outlived the end";
    // Cleans up a child that the check above found still running; for one that has ended it
    // changes nothing.
    TerminateProcess(child, 1);
    CloseHandle(child);
  }
  EXPECT_TRUE(running(stranger)) << "a process not of the tree was ended";
}

// The relaunch's start: the environment given and our folder, every
// argument read back exactly, no console of ours.
TEST_F(ProcessTest, DetachedStartPassesEveryArgumentExactly) {
  fs::path report = folder_ / "report.txt";
  ScopedEnv what("QUARVEL_TEST_CHILD", "args:" + report.string());
  ScopedEnv ours("QUARVEL_RELAUNCH_PROBE", "ours, not given");
  Environment given = current_environment();
  std::erase_if(given, [](const std::string& entry) { return entry.starts_with("QUARVEL_RELAUNCH_PROBE="); });
  given.push_back("QUARVEL_RELAUNCH_PROBE=given");
  // Each argument strains the quoting in its own way: an empty one would vanish unquoted, a space
  // or tab would split it, a backslash at the end could escape the closing quote, and one before a
  // quote has to be doubled. The last checks text beyond ASCII.
  const std::vector<std::string> args = {
      "two words", "--flag", "", "quote\"d", R"(trailing\)", R"(a\\b)", R"(back\"slash)",
      "tab\there", R"(C:\Program Files\x\)", "café ☕",
  };
  fs::path previous = fs::current_path();
  // The call takes no working folder, so the child is expected to start in ours, which the
  // report's first line confirms.
  fs::current_path(folder_);
  auto spawned = spawn_detached(test_child_program().string(), args, given);
  fs::current_path(previous);
  ASSERT_TRUE(spawned) << spawned.error();

  auto lines = wait_for_report(report);
  // Three lines come first (folder, console, probe variable), then the ten arguments and "done":
  // 14 in all.
  ASSERT_EQ(lines.size(), 3 + args.size() + 1) << ::testing::PrintToString(lines);
  EXPECT_TRUE(fs::equivalent(fs::path(lines[0]), folder_)) << lines[0];
  EXPECT_EQ(lines[1], "console=no");
  EXPECT_EQ(lines[2], "given");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end() - 1), args);
}

// The relaunch's handover: the message reaches the new process alone, once,
// through the handle named in the variable, and the variable is gone after.
TEST_F(ProcessTest, AMessageReachesADetachedProcessPrivatelyOnce) {
  fs::path report = folder_ / "message.txt";
  ScopedEnv what("QUARVEL_TEST_CHILD", "message:" + report.string());
  // A stale value in the environment given never reaches the child.
  Environment given = current_environment();
  given.push_back("QUARVEL_INHERITED_FD=7");
  ASSERT_TRUE(spawn_detached(test_child_program().string(), {}, given, "4242 the-token_1"));
  auto lines = wait_for_report(report);
  EXPECT_EQ(lines, (std::vector<std::string>{"4242 the-token_1", "once", "variable unset", "done"}));

  fs::path plain = folder_ / "plain.txt";
  // The list still names the first report, so that entry is replaced. The stale handle value stays
  // in, and without a message the child must report "-" instead of reading from handle 7.
  std::erase_if(given, [](const std::string& entry) { return entry.starts_with("QUARVEL_TEST_CHILD="); });
  given.push_back("QUARVEL_TEST_CHILD=message:" + plain.string());
  ASSERT_TRUE(spawn_detached(test_child_program().string(), {}, given));
  EXPECT_EQ(wait_for_report(plain), (std::vector<std::string>{"-", "once", "variable unset", "done"}));

  // A message of 5000 characters is expected to be refused as a whole, not sent cut short.
  EXPECT_FALSE(spawn_detached(test_child_program().string(), {}, given, std::string(5000, 'x')));
}

TEST_F(ProcessTest, TellsParentExecutableOwnerAndTheProcessesOfAProgram) {
  fs::path program = child_copy("tools/watched.exe");
  Process& child = start_sleeper("tools/watched.exe");
  // The child was started directly from here, so its recorded parent is this process.
  EXPECT_EQ(parent_process(child.pid()), static_cast<int>(GetCurrentProcessId()));
  auto exe = process_executable(child.pid());
  ASSERT_TRUE(exe);
  EXPECT_TRUE(fs::equivalent(*exe, program)) << exe->string();
  EXPECT_TRUE(owned_by_current_user(child.pid()));
  EXPECT_EQ(process_file(child.pid()), file_identity(program));
  EXPECT_NE(file_identity(program), file_identity(test_child_program())) << "a copy is another file";
  EXPECT_EQ(processes_running(program), std::vector<int>{child.pid()});
  EXPECT_TRUE(processes_running(folder_ / "none.exe").empty());
  // The same file under another name is the same program.
  fs::create_hard_link(program, folder_ / "tools" / "linked.exe");
  {
    ScopedEnv what("QUARVEL_TEST_CHILD", "sleep:60000");
    auto linked = start_process(folder_ / "tools" / "linked.exe", folder_, current_environment(),
                                "QUARVEL_SECURITY_TOKEN", "t");
    ASSERT_TRUE(linked) << linked.error();
    // Taken before the move below, while linked still holds the process.
    std::vector<int> expected{child.pid(), linked->pid()};
    started_.push_back(std::move(*linked));
    auto running = processes_running(program);
    // The list follows the order of the system's snapshot, which says nothing about which process
    // started first, so both sides are sorted.
    std::sort(running.begin(), running.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(running, expected);
    (void)force_end(started_.back());
  }
  // Known by its id alone, as a stale server found on the port is.
  EXPECT_TRUE(is_running(Process(child.pid())));
  ASSERT_TRUE(force_end(Process(child.pid())));
  ASSERT_TRUE(wait_for_exit(child));
  EXPECT_FALSE(is_running(child));
  // An empty Process has nothing to wait on and counts as not running.
  EXPECT_FALSE(is_running(Process()));
}

// A process is adopted only when its environment carries the secret.
TEST_F(ProcessTest, AdoptsAProcessByTheSecretItWasStartedWith) {
  ScopedEnv what("QUARVEL_TEST_CHILD", "sleep:60000");
  auto started = start_process(child_copy("adopted.exe"), folder_, current_environment(),
                               "QUARVEL_PROCESS_TEST_SECRET", "the secret");
  ASSERT_TRUE(started) << started.error();
  const int pid = started->pid();
  started_.push_back(std::move(*started));
  // A wrong value, a name one letter short and a value one letter short must each fail, so neither
  // part may match by its beginning alone. The last id stands for a process that does not exist.
  EXPECT_FALSE(adopt_process(pid, "QUARVEL_PROCESS_TEST_SECRET", "another secret"));
  EXPECT_FALSE(adopt_process(pid, "QUARVEL_PROCESS_TEST_SECRE", "the secret"));
  EXPECT_FALSE(adopt_process(pid, "QUARVEL_PROCESS_TEST_SECRET", "the secre"));
  EXPECT_FALSE(adopt_process(999999999, "QUARVEL_PROCESS_TEST_SECRET", "the secret"));
  // Names in any letter case, as the system reads them.
  auto adopted = adopt_process(pid, "quarvel_process_test_secret", "the secret");
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_TRUE(is_running(*adopted));
  // The adopted Process has a handle of its own to the same child, so ending it here also ends the
  // one in started_, and the teardown then meets a process already gone.
  EXPECT_TRUE(force_end(*adopted));
  EXPECT_TRUE(wait_for_exit(*adopted));
  EXPECT_FALSE(is_running(*adopted));
}

TEST(DetachedStart, ReportsAProgramThatCannotStart) {
  auto spawned = spawn_detached("C:\\nonexistent\\quarvel.exe", {}, current_environment());
  ASSERT_FALSE(spawned);
  // The folder itself is missing, which the system reports as a path not found; a missing file in
  // an existing folder gives ERROR_FILE_NOT_FOUND instead.
  EXPECT_EQ(spawned.error(), system_error_text(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace quarvel::platform
