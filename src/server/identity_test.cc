// Who holds the server's port before the start and after the ready answer,
// against fake views of the system's listeners and processes.

#include "server/identity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "server/contract.h"
#include "server/testing/fake_services.h"

namespace quarvel::server {
namespace {

namespace fs = std::filesystem;
using platform::HoldOutcome;
using platform::Loopback;
using testing::Recorder;
using testing::StartedShell;
using testing::TempFolder;

// Each scenario fills a Recorder with what the system would show (who listens, who is bound, which
// file a pid runs), then passes recorder.services() to the function under test. The result is
// compared as one string, empty for success and otherwise the exact error text. The Recorder's
// timeline then tells which pauses and forced ends took place. Its on_sleep and on_force_end hooks
// change the fake system in the middle of a call, so waiting and stopping are tested without real
// time or processes. The handover messages at the end need no fake, being plain text both ways.
constexpr int kServer = 4242, kStranger = 777;

TEST(VerifyServer, OnlyOurServerListensOnOrHoldsEachLoopbackAddress) {
  using Sockets = std::map<Loopback, platform::PortListeners>;
  // Compared whole, so the pid has to match kStranger and the name in brackets is the file name of
  // the path given for it in executables.
  const std::string stranger = "Le port 8001 est occupé par le processus 777 (python3.11)";
  // Expected when a socket is seen, or an address is in use, but no pid can be put to it.
  const std::string unknown = "Le port 8001 est occupé par un autre programme";
  struct Case {
    const char* what;
    // Per address: the pids found, then a flag for a socket whose owner is not shown, then a flag
    // for connections left lingering by a closed socket. So {{}, true} is a holder without a name,
    // and {{}, false, true} is nobody at all.
    Sockets listening;
    // What trying to hold each address gives. An address left out can be held, which is why the
    // first row, with only V4 in use, expects one hold for ::1.
    std::map<Loopback, HoldOutcome> holds;
    bool running;
    std::string error;  // empty: proven
    // Checked only when the proof succeeds. It stays 0 where our server has both addresses or
    // where the machine has no IPv6.
    size_t held = 0;
    // Sockets bound without listening. They count as much as listeners, since such a program could
    // start to listen after the check.
    Sockets bound = {};
    // Pauses of 100 ms expected. An address in use with no pid to blame is tried again 50 times, 5
    // s in all, before the error; a stranger with a known pid is refused at once.
    int pauses = 0;
  } cases[] = {
      {"our server on 127.0.0.1, ::1 kept for it", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}}, true, "", 1},
      {"a process our server started listens", {{Loopback::V4, {{5000}}}, {Loopback::V6, {{5000}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, ""},
      {"no IPv6 on this machine", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::Unavailable}}, true, ""},
      {"our server bound on ::1, listening there next", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, "", 0,
       {{Loopback::V6, {{kServer}}}}},
      {"another program bound on ::1, listening later", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, stranger, 0,
       {{Loopback::V6, {{kStranger}}}}},
      {"another program bound on 127.0.0.1 beside our server on ::1", {{Loopback::V6, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, stranger, 0,
       {{Loopback::V4, {{kStranger}}}}},
      {"another user's socket bound on ::1", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, unknown, 0,
       {{Loopback::V6, {{}, true}}}, 50},
      {"::1 held by a socket the system does not show", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, unknown, 0, {}, 50},
      {"::1 kept only by connections a closed server left", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, "", 0,
       {{Loopback::V6, {{}, false, true}}}},
      {"::1 bound by another program among lingering connections", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, stranger, 0,
       {{Loopback::V6, {{kStranger}, false, true}}}},
      {"another program on ::1", {{Loopback::V4, {{kServer}}}, {Loopback::V6, {{kStranger}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, stranger},
      {"another user's program", {{Loopback::V4, {{kServer}}}, {Loopback::V6, {{}, true}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, unknown},
      {"our server beside another on the same port", {{Loopback::V4, {{kServer, kStranger}}}},
       {{Loopback::V4, HoldOutcome::InUse}}, true, stranger},
      {"our server gone, another answered", {{Loopback::V4, {{kStranger}}}}, {}, false, stranger},
      {"our server gone, another bound there", {}, {}, false, stranger, 0, {{Loopback::V6, {{kStranger}}}}},
      {"our server gone, nobody there", {}, {}, false, "Le serveur s'est arrêté"},
      {"our server listening nowhere any more", {}, {}, true, "Le serveur s'est arrêté"},
  };
  for (const auto& c : cases) {
    StartedShell started;
    Recorder recorder(started.shell);
    recorder.listening = c.listening;
    recorder.bound = c.bound;
    recorder.hold_outcome = c.holds;
    recorder.server_running = c.running;
    // Makes 5000 a child of our server, which is all that lets the second row pass.
    recorder.parents = {{5000, kServer}};
    // Only the stranger gets a file. Our server has none here, so its proof has to rest on its pid
    // or on parentage.
    recorder.executables = {{kStranger, "/usr/bin/python3.11"}};
    auto proven = verify_server(platform::Process(kServer), recorder.services());
    EXPECT_EQ(proven ? "" : proven.error(), c.error) << c.what;
    if (proven) {
      EXPECT_EQ(proven->size(), c.held) << c.what;
    }
    auto timeline = recorder.timeline();
    // Matches whole entries, so a pause of another length would not be counted and the row would
    // fail.
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "sleep 100"), c.pauses) << c.what;
  }
}

// A shell on its way out may still hold ::1 for the server it hands over. Unlike a stranger bound
// there, which fails without a pause, it is given time, but not without end.
TEST(VerifyServer, TheShellThatRelaunchedUsIsWaitedForToLetGoOfItsHold) {
  constexpr int kLeaving = 600;
  for (bool lets_go : {true, false}) {
    StartedShell started;
    Recorder recorder(started.shell);
    // The same path as process 600 runs below, which marks that process as a shell of ours and not
    // as a stranger.
    recorder.exe = "/opt/quarvel/quarvel";
    recorder.listening = {{Loopback::V4, {{kServer}}}};
    recorder.bound = {{Loopback::V6, {{kLeaving}}}};
    recorder.hold_outcome = {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}};
    recorder.executables = {{kLeaving, "/opt/quarvel/quarvel"}};
    recorder.same_files = {{"/opt/quarvel/quarvel", {5, 5}}};
    int pauses = 0;
    recorder.on_sleep = [&](std::chrono::milliseconds) {
      // The count comes first in the condition so that it also advances when the shell does not
      // let go. After the third pause ::1 can be held, although bound still lists 600: the next
      // attempt to hold it decides.
      if (++pauses == 3 && lets_go) recorder.hold_outcome.erase(Loopback::V6);
    };
    auto proven = verify_server(platform::Process(kServer), recorder.services());
    if (lets_go) {
      ASSERT_TRUE(proven) << proven.error();
      EXPECT_EQ(proven->size(), 1u) << "::1 held once it let go";
      EXPECT_EQ(pauses, 3);
    } else {
      ASSERT_FALSE(proven);
      EXPECT_EQ(proven.error(), "Le port 8001 est occupé par le processus 600 (quarvel)");
      // The wait runs out after the same 50 pauses as for an unknown holder, but this time the
      // error can name the process.
      EXPECT_EQ(pauses, 50);
    }
  }
}

// 777 and 778 are each other's parent, so a walk up from 777 meets neither 4242 nor an end. It has
// to stop by itself, and the listener then counts as foreign.
TEST(VerifyServer, AParentChainThatLoopsIsNotOurs) {
  StartedShell started;
  Recorder recorder(started.shell);
  recorder.listening = {{Loopback::V4, {{kStranger}}}};
  recorder.hold_outcome = {{Loopback::V4, HoldOutcome::InUse}};
  recorder.parents = {{kStranger, 778}, {778, kStranger}};
  EXPECT_FALSE(verify_server(platform::Process(kServer), recorder.services()));
}

TEST(ClearPort, AServerLeftByAKilledShellIsStoppedOnlyWhenProvablyOurs) {
  TempFolder app("clear");
  fs::path exe = app.touch("binaries/backend/" + server_executable_name());
  ServerLocation location{exe, exe.parent_path(), LaunchMode::Standalone};
  constexpr int kStale = 900, kCopy = 4100;
  // Another folder and another file name. Only the equal identity given in same_files ties it to
  // exe.
  const fs::path linked = "/elsewhere/" + legacy_server_executable_name();
  const std::string held = "Le port 8001 est occupé par le processus 900 (" + server_executable_name() + ")";
  using Sockets = std::map<Loopback, platform::PortListeners>;
  struct Case {
    const char* what;
    Sockets listening;
    fs::path holder_exe;
    // Pids that belong to another user, and pids of other running shells of ours. Either one is
    // enough to leave the server alone, even when its file matches.
    std::vector<int> strangers, other_shells;
    bool goes_away;
    std::string error;
    // Separate from the error: in the last row the server is told to end and the port is still
    // reported as taken.
    bool ended;
    Sockets bound = {};
    fs::path parent_exe = {};  // of the holder's parent; empty: a process that is no shell
  } cases[] = {
      {"nobody there", {}, "", {}, {}, true, "", false},
      {"our server left by a killed shell", {{Loopback::V6, {{kStale}}}}, exe, {}, {}, true, "", true},
      {"our server's file by another path", {{Loopback::V4, {{kStale}}}}, linked, {}, {}, true, "", true},
      {"our server bound, not listening yet", {}, exe, {}, {}, true, "", true, {{Loopback::V4, {{kStale}}}}},
      {"our server, another shell of ours runs", {{Loopback::V4, {{kStale}}}}, exe, {}, {4000}, true, held, false},
      {"our server, a copy of our shell runs it", {{Loopback::V4, {{kStale}}}}, exe, {}, {}, true, held, false,
       {}, "/copy/quarvel"},
      {"our executable, another user's process", {{Loopback::V4, {{kStale}}}}, exe, {kStale}, {}, true, held, false},
      {"another program", {{Loopback::V4, {{kStale}}}}, "/usr/bin/python3.11", {}, {}, true,
       "Le port 8001 est occupé par le processus 900 (python3.11)", false},
      {"another program bound, to listen later", {}, "/usr/bin/python3.11", {}, {}, true,
       "Le port 8001 est occupé par le processus 900 (python3.11)", false, {{Loopback::V6, {{kStale}}}}},
      {"a program we cannot tell", {{Loopback::V4, {{}, true}}}, "", {}, {}, true,
       "Le port 8001 est occupé par un autre programme", false},
      {"a socket bound by a program we cannot tell", {}, "", {}, {}, true,
       "Le port 8001 est occupé par un autre programme", false, {{Loopback::V4, {{}, true}}}},
      {"our server that does not go", {{Loopback::V4, {{kStale}}}}, exe, {}, {}, false, held, true},
  };
  for (const auto& c : cases) {
    StartedShell started;
    Recorder recorder(started.shell);
    recorder.exe = app.path / "quarvel";
    recorder.listening = c.listening;
    recorder.bound = c.bound;
    // Replaces the whole map, so it has to come before the parent's entry is added below.
    if (!c.holder_exe.empty()) recorder.executables = {{kStale, c.holder_exe}};
    recorder.same_files = {{exe, {7, 7}}, {linked, {7, 7}}};
    // The copy at /copy/quarvel has no identity in common with our shell, only its file name. That
    // must be enough to spare a server which that copy may still be using.
    if (!c.parent_exe.empty()) {
      recorder.parents = {{kStale, kCopy}};
      recorder.executables[kCopy] = c.parent_exe;
    }
    recorder.strangers = c.strangers;
    recorder.other_shells = c.other_shells;
    // Ending the process frees the port in both views, since one row has it bound without
    // listening. Without this hook the port stays taken and the wait runs to its limit.
    if (c.goes_away) recorder.on_force_end = [&](int) {
      recorder.listening.clear();
      recorder.bound.clear();
    };
    auto cleared = clear_port(location, recorder.services());
    EXPECT_EQ(cleared ? "" : cleared.error(), c.error) << c.what;
    auto timeline = recorder.timeline();
    bool ended = std::find(timeline.begin(), timeline.end(), "force_end 900") != timeline.end();
    EXPECT_EQ(ended, c.ended) << c.what;
    if (ended) {
      // Being the first entry, the log line also proves that the stop is announced before anything
      // is done to the process.
      EXPECT_EQ(timeline[0], "out [FastAPI] Arrêt du serveur resté d'une session précédente (processus 900)");
      // Waited for in short steps, up to 5 s.
      EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "sleep 100"), c.goes_away ? 1 : 50) << c.what;
    }
  }
}

TEST(TakeOverServer, OnlyAProcessRunningOurServersFile) {
  TempFolder app("handover");
  fs::path exe = app.touch("binaries/backend/" + server_executable_name());
  const Handover handover{777, std::string(43, 'h')};
  struct Case {
    const char* what;
    // Without a value the pid gets no executable entry, as for a process whose file the system
    // will not show. That must be refused like a wrong file.
    std::optional<fs::path> runs;
    bool running;
    std::string error;  // empty: taken
  } cases[] = {
      {"our server", exe, true, ""},
      {"our server's file by another path", app.path / "linked", true, ""},
      {"another program carrying the token", fs::path("/usr/bin/python3.11"), true,
       "the process does not run our server executable"},
      {"a process whose file is hidden from us", std::nullopt, true,
       "the process does not run our server executable"},
      {"our server, gone by the end of the check", exe, false,
       "the process does not run our server executable"},
  };
  for (const auto& c : cases) {
    StartedShell started;
    Recorder recorder(started.shell);
    if (c.runs) recorder.executables = {{777, *c.runs}};
    recorder.same_files = {{exe, {7, 7}}, {app.path / "linked", {7, 7}}};
    // With the right file but no running process the handover still fails, since a pid whose
    // process is gone may be given to another program.
    recorder.server_running = c.running;
    auto taken = take_over_server(handover, app.path, recorder.services());
    EXPECT_EQ(taken ? "" : taken.error(), c.error) << c.what;
  }
  StartedShell started;
  Recorder recorder(started.shell);
  // No executable is set here, so a file check made first would give its own error. Getting this
  // text unchanged shows that adopting the process comes before it.
  recorder.adopt_error = "No such process (os error 3)";
  EXPECT_EQ(take_over_server(handover, app.path, recorder.services()).error(), "No such process (os error 3)");
}

TEST(TakeOverServer, AScriptServerOnlyAsTheSystemStartsTheScript) {
  TempFolder app("handover-script");
  fs::path script = app.touch("binaries/backend/" + server_executable_name());
  // The first line decides which command line is accepted: interpreter, its one argument, then the
  // script's path. The temporary stream closes at the end of this statement, so the text is on
  // disk before the check reads it.
  std::ofstream(script) << "#!/usr/bin/python3 -u\nimport time\n";
  const fs::path python = "/usr/bin/python3.11";
  struct Case {
    const char* what;
    fs::path runs;
    // Must match the script's first line exactly: one argument more or less is refused, because
    // the interpreter could then be running something else. Empty stands for a command line that
    // cannot be read.
    std::vector<std::string> arguments;
    bool taken;
  } cases[] = {
      {"our script", python, {"/usr/bin/python3", "-u", script.string()}, true},
      {"our script by another path", python, {"/usr/bin/python3", "-u", (app.path / "linked").string()}, true},
      {"the interpreter on another script", python, {"/usr/bin/python3", "-u", "/tmp/other.py"}, false},
      {"the interpreter told more", python, {"/usr/bin/python3", "-u", "-c", "pass", script.string()}, false},
      {"without the script's argument", python, {"/usr/bin/python3", script.string()}, false},
      {"another program named as the interpreter", "/usr/bin/sleep",
       {"/usr/bin/python3", "-u", script.string()}, false},
      {"the interpreter, its command line hidden", python, {}, false},
  };
  for (const auto& c : cases) {
    StartedShell started;
    Recorder recorder(started.shell);
    recorder.executables = {{777, c.runs}};
    if (!c.arguments.empty()) recorder.arguments = {{777, c.arguments}};
    // Two pairs of equal files: the script and its other path, and python3 with the python3.11 it
    // leads to. /usr/bin/sleep has no entry, so naming python3 in its arguments does not help it.
    recorder.same_files = {{script, {7, 7}}, {app.path / "linked", {7, 7}}, {"/usr/bin/python3", {3, 11}},
                           {python, {3, 11}}};
    auto taken = take_over_server({777, std::string(43, 'h')}, app.path, recorder.services());
    EXPECT_EQ(bool(taken), c.taken) << c.what;
  }
}

TEST(Handover, AMessageOfAnIdAndAToken) {
  const std::string token(43, 'x');
  EXPECT_EQ(handover_message({123, token}), "123 " + token);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(parse_handover("123 " + token), (Handover{123, token}));
  EXPECT_EQ(parse_handover("123 a-Z_9"), (Handover{123, "a-Z_9"}));
  // Parsing is strict: one space, digits only for the pid, no blank or line break in the token.
  // Pids 0 and 1 are refused, as is one too large for an int, and a token of 257 characters is too
  // long.
  const std::vector<std::string> bad_messages = {
      "", "123", "123 ", " tok", "x12 tok", "12x tok", "-5 tok", "1 tok", "0 tok", "123 tok en",
      "123 tok\n", "99999999999999999999 tok", "123 " + std::string(257, 'a')};
  for (const auto& bad : bad_messages) {
    EXPECT_EQ(parse_handover(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quarvel::server
