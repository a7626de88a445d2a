#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/detached.h"
#include "platform/exe.h"
#include "platform/process_info.h"

extern char** environ;

namespace quarvel::platform {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quarvel-process-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(folder_);
  }

  fs::path write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Starts a copy of `sleep` for 30 s under its own file name, as a stand-in
  // for a server started elsewhere, with our environment and `extra`.
  pid_t start_sleeper(const std::string& name, const std::string& extra = "") {
    fs::path copy = folder_ / name;
    // A copy that runs already cannot be written over: it is the same program.
    if (!fs::exists(copy)) {
      fs::copy_file("/bin/sleep", copy);
      fs::permissions(copy, fs::perms::owner_all);
    }
    std::string program = copy.string();
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    std::string added = extra;
    if (!added.empty()) environment.push_back(added.data());
    environment.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environment.data()), 0);
    started_.push_back(pid);
    return pid;
  }

  fs::path folder_;
  std::vector<pid_t> started_;
};

TEST_F(ProcessTest, StartsInTheWorkingFolderWithoutArgumentsAndWithTheVariableReplaced) {
  // The child's environment is the one given, not ours: a variable of ours
  // that is not in it must not reach the child.
  setenv("QUARVEL_PROCESS_TEST_OURS", "ours only", 1);
  // The same name in other letter cases must not reach the child either.
  const Environment given = {
      "PATH=/usr/bin:/bin",
      "QUARVEL_SECURITY_TOKEN=inherited-upper",
      "QUARVEL_PROCESS_TEST_KEPT=kept value",
      "quarvel_security_token=inherited-lower",
      "QUARVEL_SECURITY_TOKEN_LONGER=kept too",
      "Quarvel_Security_Token=inherited-mixed",
      "EMPTY=",
  };

  fs::path work = folder_ / "work";
  fs::create_directories(work);
  // The shell's own start-up environment, exactly as it was given to it.
  write_script(folder_ / "bin" / "server",
               "pwd > report\necho \"args=$#\" >> report\ncat /proc/$$/environ > environ\n"
               "echo to-our-stdout\necho to-our-stderr >&2\n");

  // A relative program path names a file from our folder, not the child's.
  fs::path previous = fs::current_path();
  fs::current_path(folder_);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto started = start_process("bin/server", work, given, "QUARVEL_SECURITY_TOKEN", "fresh-token");
  fs::current_path(previous);
  if (started) started_.push_back(started->pid());
  bool waited = started && wait_for_exit(*started);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(waited);
  // Our standard handles are the child's.
  EXPECT_EQ(out, "to-our-stdout\n");
  EXPECT_EQ(err, "to-our-stderr\n");

  unsetenv("QUARVEL_PROCESS_TEST_OURS");

  std::string report = read(work / "report");
  std::istringstream lines(report);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(fs::path(first), fs::canonical(work));
  EXPECT_NE(report.find("\nargs=0\n"), std::string::npos) << report;
  // The given entries in their order, the token's names left out, the
  // fresh token last; nothing else.
  std::string expected;
  for (const char* entry : {"PATH=/usr/bin:/bin", "QUARVEL_PROCESS_TEST_KEPT=kept value",
                            "QUARVEL_SECURITY_TOKEN_LONGER=kept too", "EMPTY=",
                            "QUARVEL_SECURITY_TOKEN=fresh-token"}) {
    expected += std::string(entry) + '\0';
  }
  EXPECT_EQ(read(work / "environ"), expected);
}

TEST_F(ProcessTest, ReportsWhyAProcessCannotBeCreated) {
  fs::create_directories(folder_ / "a_folder");
  std::ofstream(folder_ / "not_executable") << "#!/bin/sh\n";
  fs::permissions(folder_ / "not_executable", fs::perms::owner_read | fs::perms::owner_write);
  write_script(folder_ / "fine", "exit 0\n");

  struct Case {
    fs::path program;
    fs::path working_folder;
    std::string error;
  } cases[] = {
      {folder_ / "a_folder", folder_, "Permission denied (os error 13)"},
      {folder_ / "not_executable", folder_, "Permission denied (os error 13)"},
      {folder_ / "missing", folder_, "No such file or directory (os error 2)"},
      {folder_ / "fine", folder_ / "no_such_folder", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto started = start_process(c.program, c.working_folder, current_environment(),
                                 "QUARVEL_SECURITY_TOKEN", "t");
    if (started) started_.push_back(started->pid());
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
}

TEST_F(ProcessTest, ForceEndAndWaitEndAProcessAndTolerateOneAlreadyGone) {
  auto started = start_process(write_script(folder_ / "long", "exec sleep 30\n"), folder_,
                               current_environment(), "QUARVEL_SECURITY_TOKEN", "t");
  ASSERT_TRUE(started) << started.error();
  started_.push_back(started->pid());

  EXPECT_TRUE(force_end(*started));
  EXPECT_TRUE(wait_for_exit(*started));
  EXPECT_EQ(::kill(started->pid(), 0), -1);
  EXPECT_EQ(errno, ESRCH);

  // Gone and collected: ending it again counts as done, and so does waiting.
  EXPECT_FALSE(is_running(*started));
  EXPECT_TRUE(force_end(*started));
  EXPECT_TRUE(wait_for_exit(*started));
}

TEST_F(ProcessTest, TellsParentExecutableOwnerAndTheProcessesOfAProgram) {
  EXPECT_EQ(parent_process(::getpid()), ::getppid());
  EXPECT_EQ(process_executable(::getpid()), current_exe());
  EXPECT_TRUE(owned_by_current_user(::getpid()));
  EXPECT_EQ(process_executable(999999999), std::nullopt);

  EXPECT_EQ(process_file(::getpid()), file_identity(*current_exe()));
  EXPECT_EQ(process_file(999999999), std::nullopt);
  EXPECT_EQ(file_identity(folder_ / "missing"), std::nullopt);

  std::string name = "qv-program-" + std::to_string(::getpid());
  pid_t first = start_sleeper(name);
  pid_t second = start_sleeper(name);
  // The same file under another name, and through a folder that is a link.
  fs::create_hard_link(folder_ / name, folder_ / (name + "-linked"));
  pid_t linked = start_sleeper(name + "-linked");
  fs::create_directory_symlink(folder_, folder_ / "via");
  pid_t via = start_sleeper("via/" + name);
  start_sleeper(name + "-other");  // a copy: another program
  EXPECT_EQ(process_arguments(first), (std::vector<std::string>{(folder_ / name).string(), "30"}));
  EXPECT_EQ(process_arguments(999999999), std::nullopt);
  std::vector<int> same{first, second, linked, via};
  std::sort(same.begin(), same.end());
  for (const fs::path& asked : {folder_ / name, folder_ / "via" / (name + "-linked")}) {
    auto running = processes_running(asked);
    std::sort(running.begin(), running.end());
    EXPECT_EQ(running, same) << asked;
  }
  EXPECT_EQ(processes_running(*current_exe()), std::vector<int>{}) << "never this process";
}

// What the detached helper wrote: its id, the message, and what was left of it.
std::vector<std::string> helper_report(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ProcessTest, AMessageReachesADetachedProcessPrivatelyAndItCanBeAdoptedByItsSecret) {
  fs::path report = folder_ / "report";
  // A stale descriptor variable in the environment given is not passed on.
  const Environment environment = {"QUARVEL_PROCESS_TEST_SECRET=the secret", "QUARVEL_INHERITED_FD=7"};
  ASSERT_TRUE(spawn_detached(DETACHED_HELPER, {report.string()}, environment, "4242 token-of-43"));
  auto lines = helper_report(report);
  ASSERT_EQ(lines.size(), 5u);
  int pid = std::stoi(lines[0]);
  EXPECT_EQ(lines[1], "4242 token-of-43");
  EXPECT_EQ(lines[2], "once");
  EXPECT_EQ(lines[3], "descriptors 0") << "the message's descriptor was left open";
  EXPECT_EQ(lines[4], "variable unset");
  // Never on its command line.
  std::string command = read(fs::path("/proc") / lines[0] / "cmdline");
  EXPECT_EQ(command.find("token"), std::string::npos);

  EXPECT_FALSE(adopt_process(pid, "QUARVEL_PROCESS_TEST_SECRET", "another secret"));
  EXPECT_FALSE(adopt_process(pid, "QUARVEL_PROCESS_TEST_SECRE", "the secret"));
  EXPECT_FALSE(adopt_process(999999999, "QUARVEL_PROCESS_TEST_SECRET", "the secret"));
  auto adopted = adopt_process(pid, "QUARVEL_PROCESS_TEST_SECRET", "the secret");
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_TRUE(is_running(*adopted));
  // Not our child: ended and waited for through its own handle.
  EXPECT_TRUE(force_end(*adopted));
  EXPECT_TRUE(wait_for_exit(*adopted));
  EXPECT_FALSE(is_running(*adopted));

  // Without a message, nothing is inherited.
  fs::path plain = folder_ / "plain";
  ASSERT_TRUE(spawn_detached(DETACHED_HELPER, {plain.string()}, {"QUARVEL_INHERITED_FD=7"}));
  lines = helper_report(plain);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "-");
  EXPECT_EQ(lines[3], "descriptors 0");
  EXPECT_EQ(lines[4], "variable unset");
  ::kill(std::stoi(lines[0]), SIGKILL);
}

TEST_F(ProcessTest, EndsOnlyTheProcessesOfTheImageNameThatAreOurs) {
  std::string name = "qv-victim-" + std::to_string(::getpid());
  pid_t ours = start_sleeper(name);
  // Our file under another folder (a hard link): ours too.
  fs::create_directories(folder_ / "linked");
  fs::create_hard_link(folder_ / name, folder_ / "linked" / name);
  pid_t linked = start_sleeper("linked/" + name);
  // Another file of that name: another program's, unless it carries our secret.
  fs::create_directories(folder_ / "other");
  pid_t other = start_sleeper("other/" + name);
  pid_t with_secret = start_sleeper("other/" + name, "QUARVEL_PROCESS_TEST_SECRET=the secret");
  pid_t other_secret = start_sleeper("other/" + name, "QUARVEL_PROCESS_TEST_SECRET=another");
  pid_t longer_name = start_sleeper(name + "-not");
  pid_t prefix_name = start_sleeper(name.substr(0, name.size() - 1));
  // Our file under the second name asked for.
  const std::string second = "qv-second-" + std::to_string(::getpid());
  fs::create_hard_link(folder_ / name, folder_ / second);
  pid_t second_name = start_sleeper(second);

  const OwnProcesses own{{*file_identity(folder_ / name), *file_identity(folder_ / (name + "-not"))},
                         "QUARVEL_PROCESS_TEST_SECRET", "the secret"};
  end_processes_by_image_name({name, second}, own);

  for (pid_t pid : {ours, linked, with_secret, second_name}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  for (pid_t pid : {other, other_secret, longer_name, prefix_name}) {
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "a process not ours was ended";
  }

  // The caller's own image name never ends the caller, though its file is
  // ours. Asked of a copy of the helper under a name of its own: this
  // program's name would reach every other run of these tests on the machine.
  fs::path self = folder_ / ("qv-self-" + std::to_string(::getpid()));
  fs::copy_file(DETACHED_HELPER, self);
  std::string program = self.string(), flag = "--end-own-name";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t caller = -1;
  ASSERT_EQ(posix_spawn(&caller, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  // A name nothing carries is harmless.
  end_processes_by_image_name({"qv-nothing-carries-this-name", ""}, own);
  end_processes_by_image_name({}, own);
}

// Whether a process that is not our child has ended (gone, or a zombie
// waiting for its parent).
bool ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat[close + 2] == 'Z' || stat[close + 2] == 'X') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ProcessTest, EndingAProcessTreeEndsItsGroupAndWhatDescendsFromIt) {
  // A worker in its group, a child in a session of its own without the
  // secret, and a grandchild of a session of its own whose parent left at
  // once.
  fs::path script = write_script(folder_ / "server",
                                 "sleep 30 & echo $! > worker\n"
                                 "env -u QUARVEL_PROCESS_TEST_SECRET setsid sleep 30 & echo $! > session\n"
                                 "(setsid sleep 30 & echo $! > grandchild)\n"
                                 "touch ready\nexec sleep 30\n");
  auto started = start_process(script, folder_, current_environment(), "QUARVEL_PROCESS_TEST_SECRET", "the secret");
  ASSERT_TRUE(started) << started.error();
  started_.push_back(started->pid());
  EXPECT_EQ(::getpgid(started->pid()), started->pid()) << "it leads a group of its own";
  for (int i = 0; i < 500 && !fs::exists(folder_ / "ready"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<pid_t> descendants;
  for (const char* name : {"worker", "session", "grandchild"}) {
    descendants.push_back(std::stoi(read(folder_ / name)));
    started_.push_back(descendants.back());
  }
  EXPECT_NE(parent_process(descendants[2]), started->pid()) << "the grandchild's parent has left";
  // Not ours: the same program outside the tree, or carrying another secret.
  pid_t stranger = start_sleeper("stranger");
  pid_t other_secret = start_sleeper("stranger", "QUARVEL_PROCESS_TEST_SECRET=another");

  // Seen first; then it leaves before its end, as a server asked to stop
  // does, and its child goes to another parent.
  ProcessTree seen = see_process_tree(*started, "QUARVEL_PROCESS_TEST_SECRET", "the secret");
  ASSERT_TRUE(force_end(*started));
  ASSERT_TRUE(wait_for_exit(*started));
  for (int i = 0; i < 200 && parent_process(descendants[1]) == started->pid(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(end_process_tree(*started, seen));
  for (pid_t pid : descendants) EXPECT_TRUE(ended(pid)) << pid << " outlived the end";
  for (pid_t pid : {stranger, other_secret}) {
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "a process not of the tree was ended";
  }
  // Gone: ending it again counts as done.
  EXPECT_TRUE(end_process_tree(*started, {}));
}

}  // namespace
}  // namespace quarvel::platform
