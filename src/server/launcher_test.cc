/*
 * Runs the launcher's steps on the test's own thread and compares the ordered log of what they did
 * with the expected one. A StartedShell supplies the windows, the launch context and the process
 * slot, and a Recorder built on its shell supplies the services: scripted health answers, port
 * listeners and executables go in, and its timeline gives back window calls, log lines, requests,
 * launches and pauses in one sequence. The script has to be in place before the call, since the
 * call returns after the whole run; what must change midway is done from the on_launch and
 * on_sleep hooks. Two tests swap in a real service, process creation in one and the HTTP client in
 * the other.
 */
#include "server/launcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/error.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/system.h"
#include "server/contract.h"
#include "server/shutdown.h"
#include "server/testing/fake_services.h"

namespace quarvel::server {
namespace {

namespace fs = std::filesystem;
using testing::Recorder;
using testing::StartedShell;
using testing::TempFolder;

// Reaches the splash as it is, whereas a launch failure gets "Impossible de démarrer le serveur: "
// put before its cause.
const std::string kTimeout = "Le serveur n'a pas pu démarrer dans le temps imparti";

// Five lines that come before the search for an executable, so a test's own lines begin at index
// 5. The language is that of the default context; a test that starts in another one replaces
// element 0.
std::vector<std::string> opening(const fs::path& app) {
  return {
      "splashscreen.emit set-language \"fr\"",
      "splashscreen.emit loading-status \"Initialisation d'Quarvel...\"",
      "splashscreen.emit loading-status \"Démarrage du serveur...\"",
      "out [FastAPI] Repertoire application: " + quoted_path(app),
      "out [FastAPI] Mode PRODUCTION (release build)",
  };
}

// From the ready answer to the main window in front.
const std::vector<std::string> kSwitch = {
    "get /health -> 200",
    "splashscreen.emit loading-status \"Serveur prêt !\"",
    "splashscreen.emit loading-status \"Chargement de l'interface...\"",
    "main.eval window.location.replace('http://localhost:8001')",
    "sleep 800",
    "splashscreen.close",
    "main.show",
    "main.set_focus",
};

// The attempt counts from 1, and its line comes before that attempt's request: progress(1), then
// "get /health", then the pause if the server was not ready.
std::string progress(int attempt) {
  return "splashscreen.emit loading-status \"Démarrage du serveur... (" + std::to_string(attempt) +
         "/40)\"";
}

// The complete successful path, compared line by line, so an extra or misplaced step fails it too.
// No "sleep 500" is expected, because the first answer already ends the wait; the one pause is the
// 800 ms between the page change and the splash's close.
TEST(RunLauncher, StartsTheServerAndSwitchesOnTheFirstReadyAnswer) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder app("ready");
  // With the executable in the first folder searched, the folder's modern name wins and the
  // standalone mode's two log lines appear.
  fs::path exe = app.touch(fs::path("binaries") / "backend" / server_executable_name());
  recorder.exe = app.path / "quarvel";
  recorder.health = {200};

  run_launcher(started.context(), recorder.services());

  auto expected = opening(app.path);
  std::vector<std::string> rest = {
      "out [FastAPI] Mode STANDALONE detecte: " + quoted_path(exe.parent_path()),
      "out [FastAPI] Lancement backend: " + quoted_path(exe),
      "launch " + exe.string() + " in " + exe.parent_path().string(),
      progress(1),
  };
  // The wait's first progress line ends `rest` and its request begins kSwitch, so the two lists
  // join in the middle of attempt 1.
  expected.insert(expected.end(), rest.begin(), rest.end());
  expected.insert(expected.end(), kSwitch.begin(), kSwitch.end());
  EXPECT_EQ(recorder.timeline(), expected);

  EXPECT_EQ(recorder.launched_token, std::string(43, 'A'));
  // The environment the shell was started with, not the shell's own now.
  EXPECT_EQ(recorder.launched_environment,
            (platform::Environment{"HOME=/home/user", "LANG=fr_FR.UTF-8"}));
  // The process must be in the slot once the start is over: the close handler finds there what it
  // has to stop. 4242 is the pid the fake launch gives.
  ASSERT_TRUE(started.slot->process);
  EXPECT_EQ(started.slot->process->pid(), 4242);
  EXPECT_TRUE(started.shell.fake_window("main")->visible());
  EXPECT_EQ(started.shell.fake_window("splashscreen"), nullptr);
}

// The search fails before anything is launched, so there is no progress line and no request, and
// the slot stays empty.
TEST(RunLauncher, NoExecutableAnywhereIsReportedOnTheSplashAndStops) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder parent("none");
  // The raw string puts a backslash in the path on every platform: a separator on Windows, an
  // ordinary character of one folder name elsewhere. The error must then show it doubled, which a
  // plain folder name would not check.
  fs::path app = parent.path / R"(Apps\Q)";
  fs::create_directories(app);
  recorder.exe = app / "quarvel";

  run_launcher(started.context("en"), recorder.services());

  // One text appears three times: logged by the search, shown on the splash behind its prefix, and
  // logged again by the launcher as the reason for the failed start.
  const std::string error = "Backend introuvable (ni standalone ni onefile) dans \"" +
                            testing::doubled_backslashes(app) + "\"";
  auto expected = opening(app);
  expected[0] = "splashscreen.emit set-language \"en\"";
  std::vector<std::string> rest = {
      "err [ERREUR] " + error,
      "splashscreen.emit loading-error " +
          nlohmann::json("Impossible de démarrer le serveur: " + error).dump(),
      "err Erreur au lancement de FastAPI: " + error,
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(recorder.timeline(), expected);
  EXPECT_FALSE(started.slot->process);
  EXPECT_FALSE(started.shell.fake_window("main")->visible());
}

// With no executable path the search runs in ".", so the test moves into an empty folder;
// otherwise a server lying in the folder the tests run from could be found.
TEST(RunLauncher, AnUnknownExecutablePathMeansTheCurrentFolder) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder cwd("cwd");
  fs::path previous = fs::current_path();
  fs::current_path(cwd.path);
  recorder.exe = std::nullopt;
  run_launcher(started.context(), recorder.services());
  // Restored before the first assertion, since a failed ASSERT returns from the test and would
  // leave later tests in a folder that is removed.
  fs::current_path(previous);

  auto timeline = recorder.timeline();
  // Guards the indexing below: 3 is the folder line of the opening and 5 the first line after it.
  ASSERT_GE(timeline.size(), 6u);
  EXPECT_EQ(timeline[3], R"(out [FastAPI] Repertoire application: ".")");
  EXPECT_EQ(timeline[5], R"(err [ERREUR] Backend introuvable (ni standalone ni onefile) dans ".")");
}

// The search accepts any entry with the right name, a folder included, so the failure comes from
// the process creation. The user must then see the system's own error text, and nothing may be
// recorded in the slot.
TEST(RunLauncher, AFolderWithTheExecutablesNameFailsWithTheSystemsText) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder app("folder");
  fs::create_directories(app.path / "backend" / legacy_server_executable_name());
  recorder.exe = app.path / "quarvel";
  ServerServices services = recorder.services();
  services.launch = launch_server;  // the real process creation

  run_launcher(started.context(), services);

  auto timeline = recorder.timeline();
  // The last three lines are enough: the mode line followed directly by the splash error proves
  // that the wait did not begin.
  std::vector<std::string> tail(timeline.end() - 3, timeline.end());
  const std::string why = platform::system_error_text(platform::testing::folder_as_program_error());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "out [FastAPI] Mode STANDALONE (legacy) detecte: " +
                          quoted_path(app.path / "backend"),
                      "splashscreen.emit loading-error " +
                          nlohmann::json("Impossible de démarrer le serveur: " + why).dump(),
                      "err Erreur au lancement de FastAPI: " + why,
                  }));
  EXPECT_FALSE(started.slot->process);
}

// The scripted answers repeat their last entry once used up, so a single "no answer" serves all 40
// requests.
TEST(RunLauncher, AServerThatNeverAnswersTimesOutAfterFortyAttempts) {
  StartedShell started;
  Recorder recorder(started.shell);
  TempFolder app("silent");
  app.touch(server_executable_name());
  recorder.exe = app.path / "quarvel";
  recorder.health = {std::nullopt};

  run_launcher(started.context(), recorder.services());

  auto timeline = recorder.timeline();
  auto first = std::find(timeline.begin(), timeline.end(), progress(1));
  ASSERT_NE(first, timeline.end());
  // Starts at the first attempt, leaving out the opening and launch lines that other tests
  // compare.
  std::vector<std::string> wait(first, timeline.end());
  std::vector<std::string> expected;
  // Three lines for each attempt, 120 in all. The pause follows the 40th attempt too, so the
  // pauses alone add up to 40 x 500 ms = 20 s before the error is shown.
  for (int attempt = 1; attempt <= 40; ++attempt) {
    expected.push_back(progress(attempt));
    expected.push_back("get /health -> none");
    expected.push_back("sleep 500");
  }
  expected.push_back("splashscreen.emit loading-error " + nlohmann::json(kTimeout).dump());
  expected.push_back("err Erreur au démarrage du serveur: " + kTimeout);
  EXPECT_EQ(wait, expected);

  // The server stays recorded for the close handler; the windows stay as they were.
  ASSERT_TRUE(started.slot->process);
  EXPECT_FALSE(started.shell.fake_window("main")->visible());
  EXPECT_NE(started.shell.fake_window("splashscreen"), nullptr);
}

// A start that fails once the user has closed the splash (while the wait
// ran) would leave nothing on the screen: the main window is closed too.
// With the splash open, it stays with the error.
TEST(RunLauncher, AFailedStartAfterTheSplashsCloseClosesTheMainWindow) {
  // Four runs: the launch fails or the wait times out, each with the splash open and with it
  // already closed. A fresh shell each time keeps the closed windows and the slot's flags of one
  // run out of the next.
  for (bool found : {false, true}) {
    for (bool closed_first : {false, true}) {
      StartedShell started;
      Recorder recorder(started.shell);
      TempFolder app("failed");
      if (found) app.touch(server_executable_name());  // then never answers
      recorder.exe = app.path / "quarvel";
      // Done before the start here, which is enough: the failure looks at whether the splash has
      // been closed, not at when.
      if (closed_first) splash_closed(started.shell);
      EXPECT_FALSE(run_launcher(started.context(), recorder.services()));
      auto timeline = recorder.timeline();
      const std::string what = std::string(found ? "time-out" : "launch failure") +
                               (closed_first ? " after the splash's close" : "");
      // Checks both directions: main.close must be the last step after an early close, and must
      // not be the last step while the splash can still show the error.
      EXPECT_EQ(timeline.back() == "main.close", closed_first) << what;
      EXPECT_EQ(started.shell.fake_window("main") == nullptr, closed_first) << what;
      EXPECT_TRUE(started.slot->start_failed) << what;
      // With an executable found the process was started and stays in the slot although the start
      // failed; without one there is nothing to stop.
      EXPECT_EQ(started.slot->process.has_value(), found) << what << ": the close handler stops it";
    }
  }
}

// The launch failure's three lines for `cause`.
std::vector<std::string> launch_failure(const std::string& cause) {
  // `cause` is given without any prefix. The first line uses the same "[ERREUR]" form as the
  // failed search, so the three lines fit that failure as well as an occupied port.
  return {
      "err [ERREUR] " + cause,
      "splashscreen.emit loading-error " + nlohmann::json("Impossible de démarrer le serveur: " + cause).dump(),
      "err Erreur au lancement de FastAPI: " + cause,
  };
}

// A shell with its startup windows, and an app folder with our server.
class Launch : public ::testing::Test {
 protected:
  // The executable lies in the first folder searched, so tests that reach the search get the
  // standalone mode and can build their expected lines from `exe`.
  Launch() : recorder(started.shell), app("launch") {
    exe = app.touch(fs::path("binaries") / "backend" / server_executable_name());
    recorder.exe = app.path / "quarvel";
  }

  // The order of these members matters: `recorder` is constructed from `started.shell`, so
  // `started` has to come first, and it is destroyed after the recorder that uses it.
  StartedShell started;
  Recorder recorder;
  TempFolder app;
  fs::path exe;
};

// A 200 alone does not prove that our server sent it: the process listening on the port has to be
// checked before the interface is shown.
TEST_F(Launch, AReadyAnswerFromAnotherProgramIsNamedNeverShown) {
  // Our server could not bind and exited; the program holding the port answered.
  recorder.health = {200};
  // Set from the launch hook because the port must still look free before the start. Listening
  // from the beginning, process 777 would be reported without any launch, as in the next test.
  recorder.on_launch = [&] {
    recorder.listening = {{platform::Loopback::V4, {{777}}}};
    recorder.server_running = false;
  };
  recorder.executables = {{777, "/usr/bin/python3.11"}};

  run_launcher(started.context(), recorder.services());

  auto timeline = recorder.timeline();
  auto ready = std::find(timeline.begin(), timeline.end(), "get /health -> 200");
  ASSERT_NE(ready, timeline.end());
  // The failure follows the ready answer directly, so "Serveur prêt !" was not shown and the main
  // window was not pointed at the other program's page. The message keeps the file name alone from
  // /usr/bin/python3.11.
  EXPECT_EQ(std::vector<std::string>(ready + 1, timeline.end()),
            launch_failure("Le port 8001 est occupé par le processus 777 (python3.11)"));
  EXPECT_FALSE(started.shell.fake_window("main")->visible());
  EXPECT_FALSE(server_trusted(*started.slot));
  ASSERT_TRUE(started.slot->process);  // for the close handler, as after a time-out
}

// The listener is on the IPv6 loopback here and on the IPv4 one in the test above: either is
// enough to count the port as occupied.
TEST_F(Launch, AProgramHoldingThePortBeforeTheStartIsNamedAndNothingStarts) {
  recorder.listening = {{platform::Loopback::V6, {{777}}}};
  recorder.executables = {{777, "/usr/bin/python3.11"}};

  run_launcher(started.context(), recorder.services());

  auto expected = opening(app.path);
  // The search has already logged its choice when the port is checked, hence these two lines; no
  // "launch" line follows them.
  expected.push_back("out [FastAPI] Mode STANDALONE detecte: " + quoted_path(exe.parent_path()));
  expected.push_back("out [FastAPI] Lancement backend: " + quoted_path(exe));
  for (auto& line : launch_failure("Le port 8001 est occupé par le processus 777 (python3.11)")) {
    expected.push_back(line);
  }
  EXPECT_EQ(recorder.timeline(), expected);
  EXPECT_FALSE(started.slot->process);
}

// The process handed over runs our executable and holds the port, so the occupied port is expected
// here and must not be reported as another program's.
TEST_F(Launch, AServerHandedOverByARelaunchIsTakenOverNotStarted) {
  recorder.health = {200};
  recorder.executables = {{777, exe}};
  recorder.listening = {{platform::Loopback::V4, {{777}}}};
  recorder.hold_outcome = {{platform::Loopback::V4, platform::HoldOutcome::InUse}};
  // Differs from the 'A' token of a fresh launch, so the checks can tell which of the two ended up
  // in the slot.
  const std::string handed(43, 'h');
  auto context = started.context();
  context.handover = Handover{777, handed};

  run_launcher(std::move(context), recorder.services());

  auto expected = opening(app.path);
  // No mode line and no "launch" line: adopting replaces the search and the start, then the wait
  // and the switch run as after a normal launch.
  std::vector<std::string> rest = {
      "adopt 777 " + handed,
      "out [FastAPI] Reprise du serveur en cours (processus 777)",
      progress(1),
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  expected.insert(expected.end(), kSwitch.begin(), kSwitch.end());
  EXPECT_EQ(recorder.timeline(), expected);
  EXPECT_EQ(started.slot->process->pid(), 777);
  EXPECT_EQ(started.slot->token, handed);  // for the next relaunch
  EXPECT_TRUE(started.slot->verified);
}

// A failed adoption is logged and the normal start follows, ending with the interface shown.
TEST_F(Launch, AHandedOverServerThatIsGoneMakesWayForANewOne) {
  recorder.health = {200};
  recorder.adopt_error = "No such process (os error 3)";
  auto context = started.context();
  context.handover = Handover{777, std::string(43, 'h')};

  run_launcher(std::move(context), recorder.services());

  auto timeline = recorder.timeline();
  // Index 6 because the five opening lines take 0 to 4 and the "adopt" attempt is 5.
  EXPECT_EQ(timeline[6], "out [FastAPI] Serveur en cours non repris: No such process (os error 3)");
  EXPECT_NE(std::find(timeline.begin(), timeline.end(),
                      "launch " + exe.string() + " in " + exe.parent_path().string()),
            timeline.end());
  EXPECT_EQ(recorder.launched_token, std::string(43, 'A')) << "a fresh token, not the handed one";
  EXPECT_EQ(started.slot->token, std::string(43, 'A'));
  EXPECT_TRUE(started.slot->verified);
  EXPECT_EQ(timeline.back(), "main.set_focus");
}

// Other success codes such as 201 and 204 count as not ready, just like errors and missing
// answers. In the last case the third request succeeds, giving 3 requests and 2 pauses.
TEST(WaitForServer, OnlyStatus200IsReady) {
  struct Case {
    std::vector<std::optional<int>> answers;
    Readiness outcome;
    int requests;
  } cases[] = {
      {{503}, Readiness::TimedOut, 40},
      {{204}, Readiness::TimedOut, 40},
      {{404}, Readiness::TimedOut, 40},
      {{201}, Readiness::TimedOut, 40},
      {{std::nullopt, 503, 200}, Readiness::Ready, 3},
  };
  for (const auto& c : cases) {
    StartedShell started;
    Recorder recorder(started.shell);
    recorder.health = c.answers;
    EXPECT_EQ(wait_for_server(started.context(), recorder.services()), c.outcome);
    auto timeline = recorder.timeline();
    int requests = 0, pauses = 0;
    for (const auto& line : timeline) {
      requests += line.starts_with("get /health");
      pauses += line == "sleep 500";
    }
    EXPECT_EQ(requests, c.requests);
    // A pause after every request that did not find the server ready.
    EXPECT_EQ(pauses, c.outcome == Readiness::Ready ? c.requests - 1 : 40);
    EXPECT_EQ(timeline.back().starts_with("get /health -> 200"), c.outcome == Readiness::Ready);
  }
}

// The reason is logged after the last pause, and it is that of the final request. If that request
// got an HTTP answer, even a 503, or failed for a reason with no wording of its own (Other),
// nothing is added.
TEST(WaitForServer, ATimeOutNamesWhyTheRequestsGotNoAnswerOnce) {
  const std::string why = "out [FastAPI] Aucune réponse de http://localhost:8001/health: ";
  struct Case {
    std::vector<std::optional<int>> answers;
    platform::HttpFailure failure;
    std::vector<std::string> ending;  // after the last pause
  } cases[] = {
      {{std::nullopt}, platform::HttpFailure::Unresolved, {why + "le nom localhost ne se résout pas"}},
      {{std::nullopt}, platform::HttpFailure::Refused, {why + "connexion refusée"}},
      // A server that came and went: the last request is what counts.
      {{503, std::nullopt}, platform::HttpFailure::Refused, {why + "connexion refusée"}},
      {{std::nullopt}, platform::HttpFailure::Other, {}},
      {{std::nullopt, 503}, platform::HttpFailure::Refused, {}},
  };
  for (const auto& c : cases) {
    StartedShell started;
    Recorder recorder(started.shell);
    recorder.health = c.answers;
    recorder.no_response = c.failure;
    EXPECT_EQ(wait_for_server(started.context(), recorder.services()), Readiness::TimedOut);
    auto timeline = recorder.timeline();
    // Searching backwards finds the last pause, and base() of that reverse iterator points just
    // after it, so the range holds exactly what was logged once the attempts were over.
    auto last_pause = std::find(timeline.rbegin(), timeline.rend(), "sleep 500");
    EXPECT_EQ(std::vector<std::string>(last_pause.base(), timeline.end()), c.ending);
    // Only once, at the end: not among the attempts.
    EXPECT_EQ(std::count_if(timeline.begin(), timeline.end(),
                            [&](const std::string& line) { return line.starts_with(why); }),
              static_cast<long>(c.ending.size()));
  }
  // Ready in the end: nothing to explain.
  StartedShell started;
  Recorder recorder(started.shell);
  // Two failed requests come before the 200, so a reason was available and must still be left out.
  recorder.health = {std::nullopt, std::nullopt, 200};
  recorder.no_response = platform::HttpFailure::Unresolved;
  EXPECT_EQ(wait_for_server(started.context(), recorder.services()), Readiness::Ready);
  auto timeline = recorder.timeline();
  EXPECT_EQ(std::count_if(timeline.begin(), timeline.end(),
                          [&](const std::string& line) { return line.starts_with(why); }),
            0);
}

// 39 missing answers put the 200 on the 40th request, the last one allowed. A limit off by one
// would turn this into a time-out.
TEST(WaitForServer, TheLastAttemptCanStillSucceed) {
  StartedShell started;
  Recorder recorder(started.shell);
  recorder.health = std::vector<std::optional<int>>(39, std::nullopt);
  recorder.health.push_back(200);
  EXPECT_EQ(wait_for_server(started.context(), recorder.services()), Readiness::Ready);
  EXPECT_EQ(recorder.timeline().back(), "get /health -> 200");
}

// The user may close the splash while the server starts, so the switch must not depend on that
// window to bring up the main one.
TEST(SwitchToInterface, GoesOnWhenTheSplashIsAlreadyGone) {
  StartedShell started;
  Recorder recorder(started.shell);
  started.splash_window->close();
  // Drops the record of the close made by the test itself, leaving the calls of the switch.
  started.shell.clear_calls();
  switch_to_interface(started.context(), recorder.services());
  EXPECT_TRUE(started.shell.fake_window("main")->visible());
  auto timeline = recorder.timeline();
  EXPECT_EQ(timeline.back(), "main.set_focus");
}

// Under the shown interface: a server that ends is logged, its origin
// closed to the main window and then told to the page once, and it stays
// in the slot for the close handler to collect.
TEST(WatchServer, AServerEndingUnderTheInterfaceIsLoggedClosedAndToldToThePage) {
  StartedShell started;
  Recorder recorder(started.shell);
  // Put in the slot directly, as a start would have left it; the watch needs nothing else from the
  // launch.
  started.slot->process = platform::Process(4242);
  int looks = 0;
  // The hook runs during each pause, which is how the server can end while the watch occupies this
  // thread. `looks` becomes 1, 2, then 3, so the third check finds the server stopped; if it
  // stayed running, the watch would not return.
  recorder.on_sleep = [&](std::chrono::milliseconds) { recorder.server_running = ++looks < 3; };

  watch_server(started.context(), recorder.services());

  // The origin is closed before the page is told, and the event appears once.
  EXPECT_EQ(recorder.timeline(), (std::vector<std::string>{
                                     "sleep 500",
                                     "sleep 500",
                                     "sleep 500",
                                     "err [ERREUR] Le serveur s'est arrêté (processus 4242)",
                                     "main.close_remote_origin",
                                     "main.emit server-gone null",
                                 }));
  ASSERT_TRUE(started.slot->process);
  EXPECT_EQ(started.slot->process->pid(), 4242);
}

// When the close handler takes the process out of the slot, the watch has to end without treating
// the stop as a failure.
TEST(WatchServer, TheCloseHandlersStopIsNotTold) {
  StartedShell started;
  Recorder recorder(started.shell);
  started.slot->process = platform::Process(4242);
  ServerServices services = recorder.services();
  int looks = 0;
  recorder.on_sleep = [&](std::chrono::milliseconds) {
    // Equality rather than ">=" matters: the close handler pauses through the same service, which
    // calls this hook again with `looks` at 3, and that must not start a second close.
    if (++looks == 2) close_requested(started.shell, services);
  };

  watch_server(started.context(), services);

  auto timeline = recorder.timeline();
  // The close handler's line being last shows that the watch added nothing when it returned.
  EXPECT_EQ(timeline.back(), "out [App] Backend arrêté");
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "sleep 500"), 3) << "two looks and the grace";
  for (const auto& line : timeline) {
    EXPECT_EQ(line.find("server-gone"), std::string::npos);
    EXPECT_EQ(line.find("close_remote_origin"), std::string::npos);
  }
}

// A connection that is accepted but gets no reply must end as "no answer" after the client's time
// limit; otherwise one silent server would block the launcher on its first request.
TEST(HttpClient, AServerThatAcceptsAndNeverAnswersCostsOneBoundedAttemptEach) {
  platform::testing::LoopbackServer silent({}, platform::testing::LoopbackServer::Mode::Silent);
  StartedShell started;
  Recorder recorder(started.shell);
  ServerServices services = recorder.services();
  // Replaces the scripted HTTP service alone, so pauses are still recorded. At 50 ms for each
  // request, the shutdown post and the 40 health requests wait about 2 s in total.
  services.http = http_client("localhost", silent.port(), std::chrono::milliseconds(50));

  EXPECT_EQ(services.http.post("/api/shutdown").status, std::nullopt);
  EXPECT_EQ(wait_for_server(started.context(), services), Readiness::TimedOut);
  auto timeline = recorder.timeline();
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "sleep 500"), 40);
}

}  // namespace
}  // namespace quarvel::server
