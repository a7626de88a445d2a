// Who holds the server's port before the start and after the ready answer,
// against fake views of the system's listeners and processes.

#include "server/identity.h"

#include <gtest/gtest.h>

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

constexpr int kServer = 4242, kStranger = 777;

TEST(VerifyServer, OnlyOurServerListensOnEachLoopbackAddress) {
  struct Case {
    const char* what;
    std::map<Loopback, platform::PortListeners> listening;
    std::map<Loopback, HoldOutcome> holds;
    bool running;
    std::string error;  // empty: proven
    size_t held = 0;
  } cases[] = {
      {"our server on 127.0.0.1, ::1 kept for it", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}}, true, "", 1},
      {"a process our server started listens", {{Loopback::V4, {{5000}}}, {Loopback::V6, {{5000}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, ""},
      {"no IPv6 on this machine", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::Unavailable}}, true, ""},
      {"bound there, nobody listening", {{Loopback::V4, {{kServer}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true, ""},
      {"another program on ::1", {{Loopback::V4, {{kServer}}}, {Loopback::V6, {{kStranger}}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true,
       "Le port 8001 est occupé par le processus 777 (python3.11)"},
      {"another user's program", {{Loopback::V4, {{kServer}}}, {Loopback::V6, {{}, true}}},
       {{Loopback::V4, HoldOutcome::InUse}, {Loopback::V6, HoldOutcome::InUse}}, true,
       "Le port 8001 est occupé par un autre programme"},
      {"our server beside another on the same port", {{Loopback::V4, {{kServer, kStranger}}}},
       {{Loopback::V4, HoldOutcome::InUse}}, true,
       "Le port 8001 est occupé par le processus 777 (python3.11)"},
      {"our server gone, another answered", {{Loopback::V4, {{kStranger}}}}, {}, false,
       "Le port 8001 est occupé par le processus 777 (python3.11)"},
      {"our server gone, nobody there", {}, {}, false, "Le serveur s'est arrêté"},
      {"our server listening nowhere any more", {}, {}, true, "Le serveur s'est arrêté"},
  };
  for (const auto& c : cases) {
    StartedShell started;
    Recorder recorder(started.shell);
    recorder.listening = c.listening;
    recorder.hold_outcome = c.holds;
    recorder.server_running = c.running;
    // 5000 is a child of the server, so the second row is proven one step up the parent chain. 777
    // has no entry here and is therefore expected to be refused.
    recorder.parents = {{5000, kServer}};
    recorder.executables = {{kStranger, "/usr/bin/python3.11"}};
    auto proven = verify_server(platform::Process(kServer), recorder.services());
    // Success is compared as an empty text, so this one check covers both the proven rows and the
    // exact wording of each error.
    EXPECT_EQ(proven ? "" : proven.error(), c.error) << c.what;
    if (proven) {
      EXPECT_EQ(proven->size(), c.held) << c.what;
    }
  }
}

// 777 and 778 name each other as parent, so the walk meets neither 4242 nor a pid that would end
// it. The bound of 64 steps stops it after 32 rounds of the pair, and without that bound this test
// would hang.
TEST(VerifyServer, AParentChainThatLoopsIsNotOurs) {
  StartedShell started;
  Recorder recorder(started.shell);
  recorder.listening = {{Loopback::V4, {{kStranger}}}};
  recorder.hold_outcome = {{Loopback::V4, HoldOutcome::InUse}};
  recorder.parents = {{kStranger, 778}, {778, kStranger}};
  EXPECT_FALSE(verify_server(platform::Process(kServer), recorder.services()));
}

// Process 900 is ended in the second and last rows, where every ownership condition holds. The
// third to fifth rows each spoil one condition: another shell runs, the process belongs to another
// user, or the executable differs.
TEST(ClearPort, AServerLeftByAKilledShellIsStoppedOnlyWhenProvablyOurs) {
  TempFolder app("clear");
  fs::path exe = app.touch("binaries/backend/" + server_executable_name());
  ServerLocation location{exe, exe.parent_path(), LaunchMode::Standalone};
  constexpr int kStale = 900;
  // The message carries only the holder's file name, so the temporary folder does not appear in
  // it.
  const std::string held = "Le port 8001 est occupé par le processus 900 (" + server_executable_name() + ")";
  struct Case {
    const char* what;
    std::map<Loopback, platform::PortListeners> listening;
    fs::path holder_exe;
    std::vector<int> strangers, other_shells;
    bool goes_away;
    std::string error;
    bool ended;
  } cases[] = {
      {"nobody there", {}, "", {}, {}, true, "", false},
      {"our server left by a killed shell", {{Loopback::V6, {{kStale}}}}, exe, {}, {}, true, "", true},
      {"our server, another shell of ours runs", {{Loopback::V4, {{kStale}}}}, exe, {}, {4000}, true, held, false},
      {"our executable, another user's process", {{Loopback::V4, {{kStale}}}}, exe, {kStale}, {}, true, held, false},
      {"another program", {{Loopback::V4, {{kStale}}}}, "/usr/bin/python3.11", {}, {}, true,
       "Le port 8001 est occupé par le processus 900 (python3.11)", false},
      {"a program we cannot tell", {{Loopback::V4, {{}, true}}}, "", {}, {}, true,
       "Le port 8001 est occupé par un autre programme", false},
      {"our server that does not go", {{Loopback::V4, {{kStale}}}}, exe, {}, {}, false, held, true},
  };
  for (const auto& c : cases) {
    StartedShell started;
    Recorder recorder(started.shell);
    recorder.exe = app.path / "quarvel";
    recorder.listening = c.listening;
    // Rows without a holder executable have no identified pid either, so there is nothing to
    // register for them.
    if (!c.holder_exe.empty()) recorder.executables = {{kStale, c.holder_exe}};
    recorder.strangers = c.strangers;
    recorder.other_shells = c.other_shells;
    // Ending the process is what empties the port here. Without this callback the listener stays
    // and clear_port has to run out its wait.
    if (c.goes_away) recorder.on_force_end = [&](int) { recorder.listening.clear(); };
    auto cleared = clear_port(location, recorder.services());
    EXPECT_EQ(cleared ? "" : cleared.error(), c.error) << c.what;
    auto timeline = recorder.timeline();
    bool ended = std::find(timeline.begin(), timeline.end(), "force_end 900") != timeline.end();
    EXPECT_EQ(ended, c.ended) << c.what;
    if (ended) {
      // The notice comes first because it is logged before the process is ended, and the checks
      // made before it leave no entry in the timeline.
      EXPECT_EQ(timeline[0], "out [FastAPI] Arrêt du serveur resté d'une session précédente (processus 900)");
      // Waited for in short steps, up to 5 s.
      EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "sleep 100"), c.goes_away ? 1 : 50) << c.what;
    }
  }
}

TEST(Handover, AMessageOfAnIdAndAToken) {
  const std::string token(43, 'x');
  EXPECT_EQ(handover_message({123, token}), "123 " + token);
  EXPECT_EQ(parse_handover("123 " + token), (Handover{123, token}));
  EXPECT_EQ(parse_handover("123 a-Z_9"), (Handover{123, "a-Z_9"}));
  // Ids of 1 and below are refused along with malformed ones. "123 tok en" fails because only the
  // first space separates, which leaves the second inside the token, where the alphabet excludes
  // it. The long run of nines overflows an int, and 257 characters is one more than the longest
  // token accepted.
  const std::vector<std::string> bad_messages = {
      "", "123", "123 ", " tok", "x12 tok", "12x tok", "-5 tok", "1 tok", "0 tok", "123 tok en",
      "123 tok\n", "99999999999999999999 tok", "123 " + std::string(257, 'a')};
  for (const auto& bad : bad_messages) {
    EXPECT_EQ(parse_handover(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quarvel::server
