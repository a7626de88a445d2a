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
using shell::WindowEvent;
using shell::WindowEventKind;
using testing::Recorder;
using testing::StartedShell;
using testing::TempFolder;

const std::string kFirstLine = "out [App] Fermeture demandée - arrêt du backend...";

void close_main(StartedShell& started, const ServerServices& services) {
  handle_window_event(started.shell, *started.main_window, {WindowEventKind::CloseRequested, {}},
                      services);
}

TEST(CloseHandler, StopsTheStoredServerInOrderWithTheSlotLocked) {
  StartedShell started;
  Recorder recorder(started.shell);
  started.slot->process = platform::Process(4242);
  ServerServices services = recorder.services();
  auto force_end = services.force_end;
  services.force_end = [&](const platform::Process& process) {
    // Another thread cannot take the slot while the stop runs.
    bool free = std::async(std::launch::async, [&] {
                  bool got = started.slot->mutex.try_lock();
                  if (got) started.slot->mutex.unlock();
                  return got;
                }).get();
    recorder.note(free ? "slot unlocked" : "slot locked");
    force_end(process);
  };

  close_main(started, services);

  EXPECT_EQ(recorder.timeline(), (std::vector<std::string>{
                                     kFirstLine,
                                     "post /api/shutdown",
                                     "sleep 500",
                                     "slot locked",
                                     "force_end 4242",
                                     "wait 4242",
                                     "end_by_image_name " + server_executable_name(),
                                     "end_by_image_name " + legacy_server_executable_name(),
                                     "out [App] Backend arrêté",
                                 }));
  EXPECT_FALSE(started.slot->process);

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
    shell::WindowDescription main;
    main.label = "main";
    auto window = *shell.create_window(main);
    shell.clear_calls();
    Recorder recorder(shell);
    handle_window_event(shell, *window, {WindowEventKind::CloseRequested, {}}, recorder.services());
    EXPECT_EQ(recorder.timeline(), std::vector<std::string>{kFirstLine});
  }
}

TEST(CloseHandler, IgnoresOtherEventsAndOtherWindows) {
  StartedShell started;
  Recorder recorder(started.shell);
  started.slot->process = platform::Process(4242);
  for (auto kind : {WindowEventKind::Destroyed, WindowEventKind::Focused, WindowEventKind::Unfocused,
                    WindowEventKind::Resized, WindowEventKind::Moved, WindowEventKind::FileDrop}) {
    handle_window_event(started.shell, *started.main_window, {kind, {}}, recorder.services());
  }
  handle_window_event(started.shell, *started.splash_window, {WindowEventKind::CloseRequested, {}},
                      recorder.services());
  EXPECT_TRUE(recorder.timeline().empty());
  EXPECT_TRUE(started.slot->process);
}

TEST(CloseHandler, ACloseWhileTheLauncherStartsTheServerStopsItOnceStarted) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder app("early-close");
  app.touch(server_executable_name());
  recorder.exe = app.path / "quarvel";
  recorder.health = {200};

  ServerServices services = recorder.services();
  std::promise<void> launching;
  auto launch = services.launch;
  services.launch = [&](const ServerLocation& location, const platform::Environment& environment,
                        const std::string& token) {
    launching.set_value();
    // The close request comes while we launch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return launch(location, environment, token);
  };

  std::thread launcher([&] { run_launcher(started.context(), services); });
  launching.get_future().wait();
  close_main(started, services);  // waits for the launch, then stops what it started
  launcher.join();

  auto timeline = recorder.timeline();
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), kFirstLine), 1);
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "post /api/shutdown"), 1);
  EXPECT_FALSE(started.slot->process);
}

TEST(CloseHandler, ACloseBeforeTheLaunchStartsNothing) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder app("closed-first");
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
  services.force_end = [](const platform::Process& p) { ASSERT_TRUE(platform::force_end(p)); };
  services.wait_for_exit = [](const platform::Process& p) { ASSERT_TRUE(platform::wait_for_exit(p)); };
  // Not the real one: it would end every server of this user on the machine,
  // those of other test runs too.
  services.end_by_image_name = [](const std::string&) {};

  stop_server(std::move(*started), services);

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
  services.force_end = [&](const platform::Process& p) {
    recorder.note(platform::force_end(p) ? "force_end done" : "force_end failed");
  };
  services.wait_for_exit = [&](const platform::Process& p) {
    auto waited = platform::wait_for_exit(p);
    recorder.note(waited ? "wait done" : "wait: " + waited.error());
  };
  stop_server(std::move(*started), services);
  EXPECT_EQ(recorder.timeline(), (std::vector<std::string>{
                                     "post /api/shutdown",
                                     "sleep 500",
                                     "force_end done",
                                     "wait done",  // its handle says it has ended
                                     "end_by_image_name " + server_executable_name(),
                                     "end_by_image_name " + legacy_server_executable_name(),
                                     "out [App] Backend arrêté",
                                 }));
}

}  // namespace
}  // namespace quarvel::server
