#include "server/relaunch.h"

#include <gtest/gtest.h>

// The relaunch's start on Windows is tested with the platform layer
// (platform/win32/process_test-win32.cc), with a child program.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quarvel::server {
namespace {

namespace fs = std::filesystem;

std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().find("done\n") != std::string::npos) return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// The real start of a new instance: same arguments and folder, the given
// environment; in a session of its own, not our child, leaving no zombie.
TEST(RelaunchSpawn, StartsADetachedProcessWithTheSameCommandLine) {
  fs::path dir = fs::temp_directory_path() / ("quarvel-relaunch-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path report = dir / "report.txt";
  setenv("QUARVEL_RELAUNCH_OURS", "changed since the start", 1);
  fs::path before = fs::current_path();
  fs::current_path(dir);

  const std::string script =
      "{ read -r pid comm state ppid pgrp sid rest < /proc/$$/stat; echo \"$ppid $sid\"; "
      "pwd -P; echo \"$QUARVEL_RELAUNCH_PROBE ${QUARVEL_RELAUNCH_OURS-unset}\"; "
      "printf '%s\\n' \"$@\"; echo done; } > report.txt";
  auto spawned = default_relaunch_ops().spawn("/bin/sh", {"-c", script, "sh", "two words", "--flag"},
                                              {"QUARVEL_RELAUNCH_PROBE=as started"}, "");
  fs::current_path(before);
  unsetenv("QUARVEL_RELAUNCH_OURS");
  ASSERT_TRUE(spawned) << spawned.error();

  std::string text = wait_for_file(report);
  std::istringstream lines(text);
  long ppid = 0, sid = 0;
  lines >> ppid >> sid;
  std::string rest;
  std::getline(lines, rest);
  std::string cwd, probe, first, second;
  std::getline(lines, cwd);
  std::getline(lines, probe);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_NE(ppid, 0);
  EXPECT_NE(ppid, getpid());
  EXPECT_NE(sid, getsid(0));
  EXPECT_EQ(cwd, fs::canonical(dir).string());
  EXPECT_EQ(probe, "as started unset");
  EXPECT_EQ(first, "two words");
  EXPECT_EQ(second, "--flag");
  // The intermediate process was reaped: we have no child left.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  fs::remove_all(dir);
}

TEST(RelaunchSpawn, ReportsAProgramThatCannotStart) {
  auto spawned = default_relaunch_ops().spawn("/nonexistent/quarvel", {}, {}, "");
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace quarvel::server

#endif
