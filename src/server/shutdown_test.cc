#include "server/shutdown.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/error.h"
#include "platform/testing/system.h"
#include "server/contract.h"
#include "server/launcher.h"
#include "server/testing/fake_services.h"

namespace quarvel::server {
namespace {

namespace fs = std::filesystem;
using testing::Recorder;
using testing::StartedShell;
using testing::TempFolder;

// Printed before the slot is looked at, so it appears for every close request of the main window,
// even when there is nothing to stop.
const std::string kFirstLine = "out [App] Fermeture demandée - arrêt du backend...";

void close_main(StartedShell& started, const ServerServices& services) { close_requested(started.shell, services); }

TEST(CloseHandler, StopsTheStoredServerInOrderWithTheSlotLocked) {
  StartedShell started;
  Recorder recorder(started.shell);
  started.slot->process = platform::Process(4242);
  started.slot->token = "the-token";
  TempFolder app("ours");
  fs::path server = app.touch("binaries/backend/" + server_executable_name());
  fs::path legacy = app.touch(legacy_server_executable_name());
  app.touch("binaries/" + server_executable_name());
  recorder.exe = app.path / "quarvel";
  recorder.same_files = {{server, {1, 10}}, {legacy, {1, 20}}, {app.path / "binaries" / server_executable_name(), {1, 10}}};
  ServerServices services = recorder.services();
  auto end_tree = services.end_tree;
  services.end_tree = [&](const platform::Process& process, const platform::ProcessTree& seen) {
    // Another thread cannot take the slot while the stop runs.
    bool free = std::async(std::launch::async, [&] {
                  bool got = started.slot->mutex.try_lock();
                  if (got) started.slot->mutex.unlock();
                  return got;
                }).get();
    recorder.note(free ? "slot unlocked" : "slot locked");
    end_tree(process, seen);
  };

  close_main(started, services);

  EXPECT_EQ(recorder.timeline(), (std::vector<std::string>{
                                     kFirstLine,
                                     "post /api/shutdown",
                                     "sleep 500",
                                     "slot locked",
                                     "end_tree 4242 with 4243",
                                     "wait 4242",
                                     "end_by_image_name " + server_executable_name(),
                                     "end_by_image_name " + legacy_server_executable_name(),
                                     "out [App] Backend arrêté",
                                 }));
  EXPECT_FALSE(started.slot->process);
  // What it started, seen by its token.
  EXPECT_EQ(recorder.seen_tree.members[0].started, std::hash<std::string>{}("the-token"));
  // Ours by name: what runs our server's files (each once), or carries its token.
  EXPECT_EQ(recorder.ended_as_ours.files, (std::vector<platform::FileIdentity>{{1, 10}, {1, 20}}));
  EXPECT_EQ(recorder.ended_as_ours.variable, TOKEN_VARIABLE);
  EXPECT_EQ(recorder.ended_as_ours.value, "the-token");

  // The slot is empty now: a second request only says it is closing.
  close_main(started, services);
  auto timeline = recorder.timeline();
  EXPECT_EQ(timeline.size(), 10u);
  EXPECT_EQ(timeline.back(), kFirstLine);
}

TEST(CloseHandler, WithNothingToStopPrintsTheFirstLineOnly) {
  {
    StartedShell started;  // slot registered, still empty
    Recorder recorder(started.shell);
    close_main(started, recorder.services());
    EXPECT_EQ(recorder.timeline(), std::vector<std::string>{kFirstLine});
  }
  {
    shell::testing::FakeShell shell;  // no slot registered at all
    Recorder recorder(shell);
    close_requested(shell, recorder.services());
    EXPECT_EQ(recorder.timeline(), std::vector<std::string>{kFirstLine});
  }
}

// The close has to wait on the slot's mutex until the launcher has stored its process. If it got
// in earlier it would find the slot empty and post no shutdown request, and the count of 1 below
// would fail.
TEST(CloseHandler, ACloseWhileTheLauncherStartsTheServerStopsItOnceStarted) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder app("early-close");
  app.touch(server_executable_name());
  recorder.exe = app.path / "quarvel";
  recorder.health = {200};

  ServerServices services = recorder.services();
  // Tells the main thread that the launch has begun, so the close is sent neither before it nor by
  // guesswork. A promise can be set only once, so a second launch would throw here.
  std::promise<void> launching;
  auto launch = services.launch;
  services.launch = [&](const ServerLocation& location, const platform::Environment& environment,
                        const std::string& token) {
    // Signalled before the pause, which keeps the launch under way while the main thread wakes and
    // sends the close.
    launching.set_value();
    // The close request comes while we launch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return launch(location, environment, token);
  };

  std::thread launcher([&] { run_launcher(started.context(), services); });
  launching.get_future().wait();
  close_main(started, services);  // waits for the launch, then stops what it started
  // Joined before the timeline and the slot are read, so the launcher can no longer change either.
  launcher.join();

  auto timeline = recorder.timeline();
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), kFirstLine), 1);
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "post /api/shutdown"), 1);
  EXPECT_FALSE(started.slot->process);
}

// The reverse order: the close finds an empty slot and only marks it closed, and the launcher that
// runs afterwards must respect that mark.
TEST(CloseHandler, ACloseBeforeTheLaunchStartsNothing) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder app("closed-first");
  // The executable is in place, so a server that could not be found is not the reason why nothing
  // is launched.
  app.touch(server_executable_name());
  recorder.exe = app.path / "quarvel";
  ServerServices services = recorder.services();
  close_main(started, services);
  run_launcher(started.context(), services);
  auto timeline = recorder.timeline();
  EXPECT_EQ(std::count_if(timeline.begin(), timeline.end(),
                          [](const std::string& line) { return line.starts_with("launch "); }),
            0);
  EXPECT_FALSE(started.slot->process);
}

TEST(StopServer, EndsARealServerThatIgnoresTheShutdownRequest) {
  TempFolder folder("ignoring");
  fs::path program = platform::testing::write_test_program(folder.path, platform::testing::TestProgram::Sleeps);
  auto started = launch_server({program, folder.path, LaunchMode::OneFile}, platform::current_environment(), "token");
  ASSERT_TRUE(started) << started.error();
  platform::testing::ProcessWatch server(*started);

  shell::testing::FakeShell shell;
  Recorder recorder(shell);
  ServerServices services = recorder.services();
  services.http.post = [&](const std::string& path) {
    recorder.note(std::string("post ") + path + (server.running() ? " (running)" : " (gone)"));
    return platform::HttpOutcome{200};  // answered, and went on running
  };
  services.sleep = [&](std::chrono::milliseconds pause) {
    recorder.note("sleep " + std::to_string(pause.count()) + (server.running() ? " (running)" : " (gone)"));
  };
  services.see_tree = [](const platform::Process& p, const std::string& token) {
    return platform::see_process_tree(p, TOKEN_VARIABLE, token);
  };
  services.end_tree = [](const platform::Process& p, const platform::ProcessTree& seen) {
    ASSERT_TRUE(platform::end_process_tree(p, seen));
  };
  services.wait_for_exit = [](const platform::Process& p) { ASSERT_TRUE(platform::wait_for_exit(p)); };
  services.end_by_image_name = platform::end_processes_by_image_name;

  stop_server(std::move(*started), "token", services);

  EXPECT_EQ(recorder.timeline(), (std::vector<std::string>{
                                     "post /api/shutdown (running)",
                                     "sleep 500 (running)",
                                     "out [App] Backend arrêté",
                                 }));
  EXPECT_TRUE(server.gone());
}

TEST(StopServer, AServerAlreadyGoneCountsAsEnded) {
  TempFolder folder("gone");
  fs::path program = platform::testing::write_test_program(folder.path, platform::testing::TestProgram::Exits);
  auto started = launch_server({program, folder.path, LaunchMode::OneFile}, platform::current_environment(), "token");
  ASSERT_TRUE(started) << started.error();
  // Exited, and collected before the stop as if someone else had reaped it.
  platform::testing::ProcessWatch(*started).wait_until_ended();

  shell::testing::FakeShell shell;
  Recorder recorder(shell);
  ServerServices services = recorder.services();
  services.see_tree = [](const platform::Process& p, const std::string& token) {
    return platform::see_process_tree(p, TOKEN_VARIABLE, token);
  };
  services.end_tree = [&](const platform::Process& p, const platform::ProcessTree& seen) {
    recorder.note(platform::end_process_tree(p, seen) ? "end_tree done" : "end_tree failed");
  };
  services.wait_for_exit = [&](const platform::Process& p) {
    auto waited = platform::wait_for_exit(p);
    recorder.note(waited ? "wait done" : "wait: " + waited.error());
  };
  stop_server(std::move(*started), "token", services);
  EXPECT_EQ(recorder.timeline(), (std::vector<std::string>{
                                     "post /api/shutdown",
                                     "sleep 500",
                                     "end_tree done",
                                     "wait done",  // its handle says it has ended
                                     "end_by_image_name " + server_executable_name(),
                                     "end_by_image_name " + legacy_server_executable_name(),
                                     "out [App] Backend arrêté",
                                 }));
}

}  // namespace
}  // namespace quarvel::server
