/*
 * These tests drive the start-up and the window-event handler against a fake shell, with the
 * random source, the launcher and the preference store replaced by the fixture. The fake launcher
 * starts no thread: it keeps the context it was handed, and the tests then read that context or
 * change the server slot inside it. What happened is judged from the fake shell's list of calls,
 * the windows still present and the captured output.
 */
#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/settings.h"
#include "base/log.h"
#include "platform/testing/memory_registry.h"
#include "prefs/language_commands.h"
#include "server/launch_context.h"
#include "server/shutdown.h"
#include "shell/testing/fake_shell.h"

namespace quarvel::app {
namespace {

using shell::testing::FakeShell;

// Holds what a run leaves behind, so a test can look at it after run_shell has returned. The
// services it hands out point back into the fixture and must not be used after it is gone.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preference store inside the test's own folder and registry.
    folder_ = std::filesystem::temp_directory_path() /
              ("quarvel-lifecycle-" + std::to_string(std::random_device{}()));
    // The random number in the name keeps test processes that run at the same time out of each
    // other's folders.
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // With thread_ok false the launcher reports a refused thread, but it has already stored the
  // context by then, so launched_ is set in that case too.
  SetupServices services(bool thread_ok = true) {
    return {
        [](std::uint8_t* data, std::size_t size) {
          // A fixed pattern makes the token the same in each run: bytes 0, 7 and 14 pick A, H and
          // O, so it starts with "AHO".
          for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        },
        [this, thread_ok](server::LaunchContext context) {
          launched_ = std::move(context);
          return thread_ok;
        },
        [this] {
          return prefs::load_config(prefs::ConfigEnv{
              registry_,
              [this](const std::string& name) -> std::optional<std::string> {
                // In C++20 u8string() holds char8_t, which does not convert to std::string, so the
                // characters are copied over one by one through the iterators.
                std::u8string folder = folder_.u8string();
                if (name == "LOCALAPPDATA") return std::string(folder.begin(), folder.end());
                return std::nullopt;
              },
              [] { return std::nullopt; },
              [](std::string_view line) { log_line(line); },
          });
        },
        std::nullopt,
    };
  }

  platform::testing::MemoryRegistry registry_;
  std::filesystem::path folder_;
  // Empty until a launcher is started, and kept from one run to the next within a test; a test
  // that starts the shell twice has to reset it or allow for the old value.
  std::optional<server::LaunchContext> launched_;
};

TEST_F(Lifecycle, StartsInOrderAndHandsTheLauncherEverything) {
  FakeShell shell;
  ::testing::internal::CaptureStdout();
  int status = run_shell(shell, shell_settings(), services());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);

  // The main window exists, hidden, before the hook makes the splash window.
  auto calls = shell.calls();
  // An assertion rather than an expectation, since the lines below index into the list and would
  // read past the end of a shorter one.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "build");
  EXPECT_EQ(calls[1], "create_window main");
  EXPECT_EQ(calls[2], "create_window splashscreen");
  EXPECT_EQ(calls.back(), "run");
  EXPECT_FALSE(shell.fake_window("main")->visible());

  auto splash = shell.fake_window("splashscreen")->description();
  EXPECT_EQ(splash.page, "splash.html");
  EXPECT_EQ(splash.width, 500);
  EXPECT_EQ(splash.height, 350);
  EXPECT_FALSE(splash.decorations);
  EXPECT_TRUE(splash.transparent);
  EXPECT_TRUE(splash.always_on_top);
  EXPECT_FALSE(splash.application_menu);
  EXPECT_FALSE(splash.resizable);

  // The language line comes from run_shell before the build, the security line from the setup hook
  // during it, so their order in the output shows that the preferences were read first.
  size_t language = out.find("[Startup] Language: ");
  size_t security = out.find("[Security] Token de securite genere\n");
  ASSERT_NE(language, std::string::npos) << out;
  ASSERT_NE(security, std::string::npos) << out;
  EXPECT_LT(language, security);
  EXPECT_EQ(out.find("[Security]", security + 1), std::string::npos);

  ASSERT_TRUE(launched_);
  EXPECT_EQ(launched_->splash->label(), "splashscreen");
  EXPECT_EQ(launched_->main->label(), "main");
  EXPECT_EQ(launched_->token.size(), 43u);
  // The log may say that a token was made but must not contain the token itself.
  EXPECT_EQ(out.find(launched_->token), std::string::npos);
  EXPECT_EQ(launched_->language, "fr");
  // The first start saved the default in the store it was given.
  auto saved = registry_.get("Software\\Quarvel", "Language");
  ASSERT_TRUE(saved);
  EXPECT_EQ(platform::registry_text(*saved), "fr");
  // The slot the launcher fills is the one the close handler will find.
  EXPECT_EQ(shell.state<server::ServerProcessSlot>(), launched_->process_slot);
}

TEST_F(Lifecycle, AHandedOverServerReachesTheLauncherAndOnlyAProvenOneIsTrusted) {
  FakeShell shell;
  auto with_message = services();
  with_message.inherited_message = "4242 " + std::string(43, 't');
  ::testing::internal::CaptureStdout();
  run_shell(shell, shell_settings(), with_message);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(launched_ && launched_->handover);
  EXPECT_EQ(launched_->handover->pid, 4242);
  EXPECT_EQ(launched_->handover->token, std::string(43, 't'));
  EXPECT_NE(launched_->token, launched_->handover->token) << "a fresh token all the same";

  // Trusted only once a running server was proven; the relaunch passes only that one.
  auto trusted = [&] { return shell.handlers().remote_trusted(shell); };
  auto message = [&] { return server::relaunch_message(*shell.state<server::ServerProcessSlot>()); };
  // The same object that the shell returns as its state, so each change made here is seen by both
  // lambdas above.
  auto& slot = *launched_->process_slot;
  EXPECT_FALSE(trusted());
  EXPECT_EQ(message(), "");
  slot.process = platform::Process(::getpid());  // a process that surely runs
  slot.token = "tok";
  // A running process and a token are not enough; the verified flag is still false.
  EXPECT_FALSE(trusted());
  slot.verified = true;
  EXPECT_TRUE(trusted());
  EXPECT_EQ(message(), std::to_string(::getpid()) + " tok");
  slot.process.reset();  // taken out by the close handler
  EXPECT_FALSE(trusted());
  EXPECT_EQ(message(), "");

  // A message that is not one is ignored.
  launched_.reset();
  // A second shell gives this run its own windows and slot, apart from those the first run
  // registered.
  FakeShell other;
  with_message.inherited_message = "4242 tok en";
  ::testing::internal::CaptureStdout();
  run_shell(other, shell_settings(), with_message);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(launched_);
  EXPECT_FALSE(launched_->handover);
}

// Only the main window's close request stops the server; the close handler
// says so first thing, and with no slot registered does nothing more.
TEST_F(Lifecycle, OnlyTheMainWindowsCloseRequestReachesTheServersStop) {
  FakeShell shell;
  // The windows are made directly, without a build, so no setup hook has run and no start has
  // failed.
  shell::WindowDescription main, splash;
  main.label = "main";
  splash.label = "splashscreen";
  auto windows = {*shell.create_window(main), *shell.create_window(splash)};
  using Kind = shell::WindowEventKind;
  for (const auto& window : windows) {
    for (Kind kind : {Kind::CloseRequested, Kind::Destroyed, Kind::Focused, Kind::Unfocused, Kind::Resized, Kind::Moved,
                      Kind::FileDrop}) {
      ::testing::internal::CaptureStdout();
      handle_window_event(shell, *window, {kind, {}});
      std::string out = ::testing::internal::GetCapturedStdout();
      // Two windows and seven kinds give 14 combinations, and just one of them may print. The
      // whole output is compared, so a stray line from any other combination fails as well.
      bool stops = window->label() == "main" && kind == Kind::CloseRequested;
      EXPECT_EQ(out, stops ? "[App] Fermeture demandée - arrêt du backend...\n" : "")
          << window->label() << " " << static_cast<int>(kind);
    }
  }
}

// After a failed start the splash (showing why) is the only window on the
// screen: its close, before or after the failure, closes the hidden main
// window too, through its close handler, once.
TEST_F(Lifecycle, AfterAFailedStartClosingTheSplashClosesTheMainWindow) {
  // The steps run in the order given; main_left says whether the main window must still exist
  // after the last one.
  struct Case {
    std::vector<std::string> steps;
    bool main_left;
  } cases[] = {
      {{"fail", "close splash"}, false},
      {{"close splash", "fail"}, false},
      {{"close main", "fail", "close splash"}, false},
      {{"close splash"}, true},  // the start goes on: the interface will show
      {{"fail"}, true},          // the error stays on the splash
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell::Handlers handlers;
    // Only the setup and window-event handlers matter here, so the table is filled by hand and the
    // event loop is not entered.
    handlers.setup = [this](shell::App& app) { return run_setup(app, services()); };
    handlers.on_window_event = handle_window_event;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(shell.build(std::move(handlers), shell_settings()).ok());
    // The build has run the setup hook by now, which gives this case its own context for
    // start_failed to act on.
    ASSERT_TRUE(launched_);
    for (const auto& step : c.steps) {
      if (step == "fail") server::start_failed(*launched_);
      if (step == "close splash") shell.window("splashscreen")->close();
      if (step == "close main") shell.window("main")->close();
    }
    // Work that the steps posted has to run before the windows and the output are checked.
    shell.run_posted();
    std::string out = ::testing::internal::GetCapturedStdout();
    const std::string steps = ::testing::PrintToString(c.steps);
    EXPECT_EQ(shell.window("main") != nullptr, c.main_left) << steps;
    // The stop message marks a close request of the main window. It must appear exactly when that
    // window is gone, and the search from first + 1 rules out a second one: in the third case the
    // main window is already closed when the splash closes, so nothing may be printed again.
    size_t first = out.find("[App] Fermeture demandée - arrêt du backend...\n");
    EXPECT_EQ(first != std::string::npos, !c.main_left) << steps << out;
    if (first != std::string::npos) EXPECT_EQ(out.find("[App] Fermeture", first + 1), std::string::npos) << out;
  }
}

// The two failures leave run_setup at different points: a refused splash returns at its first
// step, a refused thread at its last, when both windows exist. Either way the build fails and
// run_shell returns before the loop.
TEST_F(Lifecycle, FatalStartFailuresLeaveNoWindowAndFail) {
  struct Case {
    const char* name;
    bool fail_splash;
    bool thread_ok;
  } cases[] = {{"splash window refused", true, true}, {"launcher thread refused", false, false}};
  // The order of the cases matters: the refused thread leaves launched_ set, so the splash case,
  // which expects it empty, has to come first.
  for (const auto& c : cases) {
    FakeShell shell;
    // Set before run_shell, because the splash is created while the application is being built.
    if (c.fail_splash) shell.fail_window_creation("splashscreen", "window creation failed");
    ::testing::internal::CaptureStderr();
    int status = run_shell(shell, shell_settings(), services(c.thread_ok));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0) << c.name;
    EXPECT_EQ(shell.window("main"), nullptr) << c.name;
    EXPECT_EQ(shell.window("splashscreen"), nullptr) << c.name;
    EXPECT_NE(err.find("error while running"), std::string::npos) << c.name << ": " << err;
    // The event loop never ran.
    auto calls = shell.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "run"), 0) << c.name;
    if (c.fail_splash) {
      EXPECT_FALSE(launched_) << "no launcher after a failed splash";
    }
  }
}

}  // namespace
}  // namespace quarvel::app
