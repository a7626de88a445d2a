// The runtime's rules over the in-memory native layer, with the toolkit's
// reports fired by hand: what waits for a window's page and in which order
// it runs, when the first frame lifts, what reaches the handlers, and what
// is dropped once its window or the application has gone.

#include "shell/runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "base/file_worker.h"
#include "platform/files.h"
#include "platform/testing/system.h"
#include "shell/automation.h"
#include "shell/bridge/protocol.h"
#include "shell/testing/fake_native.h"

namespace quarvel::shell::runtime {
namespace {

using nlohmann::json;
using testing::FakeNative;

constexpr const char* kMainPage = "quarvel://app/index.html";

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() : runtime_(std::make_unique<FakeNative>(), {}), native_(static_cast<FakeNative&>(runtime_.native())) {}

  // Builds with a hidden main window on its placeholder page and a visible
  // splash, both with a first frame of their own unless said.
  void build(bool own_first_frames = true) {
    Settings settings;
    settings.remote_access = {{"http", "localhost", 8001}, "main"};
    settings.open_pattern = "^mailto:.+";
    WindowDescription main;
    main.label = "main";
    main.page = "index.html";
    main.visible = false;
    main.placeholder = true;
    WindowDescription splash;
    splash.label = "splashscreen";
    splash.page = "splash.html";
    if (own_first_frames) main.first_frame = splash.first_frame = FirstFrame{};
    settings.windows = {main, splash};
    Handlers handlers;
    handlers.on_command = [this](App&, Invocation call) { commands_.push_back(std::move(call)); };
    handlers.on_window_event = [this](App&, Window& window, const WindowEvent& event) {
      events_.push_back(window.label() + " " + std::to_string(static_cast<int>(event.kind)));
      if (on_event) on_event(window, event);
    };
    handlers.menu = {MenuEntry::submenu("File", {MenuEntry::item("save", "Save")})};
    handlers.on_menu_choice = [this](Window& window, const std::string& id) {
      events_.push_back(window.label() + " chose " + id);
    };
    handlers.remote_trusted = [this](App&) { return trusted_; };
    ASSERT_TRUE(runtime_.build(std::move(handlers), settings).ok());
    native_.clear_calls();
  }

  Reports& reports() { return runtime_.reports(); }
  WindowId id(const std::string& label) { return native_.id(label); }
  // The native calls made since the last look, and no older ones.
  std::vector<std::string> calls() {
    auto calls = native_.calls();
    native_.clear_calls();
    return calls;
  }
  // A page's document life, as the view reports it.
  void commit(const std::string& label, const std::string& url) {
    reports().load_started(id(label));
    native_.set_url(label, url);
    reports().load_committed(id(label));
  }
  void paint(const std::string& label, const json& message) { reports().paint_report(id(label), message.dump()); }

  static std::string event_kind(const std::string& label, WindowEventKind kind) {
    return label + " " + std::to_string(static_cast<int>(kind));
  }

  bool trusted_ = true;  // the server behind the remote origin is ours

  // What the handlers saw; they outlive the runtime, which tells of the
  // windows it destroys as it goes.
  std::vector<Invocation> commands_;
  std::vector<std::string> events_;
  std::function<void(Window&, const WindowEvent&)> on_event;
  Runtime runtime_;
  FakeNative& native_;
};

TEST_F(RuntimeTest, DeclaredWindowsExistForTheSetupHookAndGetTheirViewAfterIt) {
  Settings settings;
  WindowDescription main;
  main.label = "main";
  main.page = "index.html";
  main.visible = false;
  settings.windows = {main};
  Handlers handlers;
  handlers.menu = {MenuEntry::submenu("File", {})};
  std::vector<std::string> at_setup;
  handlers.setup = [&](App& app) -> Result<void> {
    at_setup = native_.calls();
    WindowDescription splash;
    splash.label = "splashscreen";
    splash.application_menu = false;
    splash.first_frame = FirstFrame{};
    if (!app.create_window(splash)) return Error{"splash"};
    return app.create_window(splash) ? Error{"a second splashscreen"} : Result<void>();
  };
  ASSERT_TRUE(runtime_.build(std::move(handlers), settings).ok());
  EXPECT_EQ(at_setup, (std::vector<std::string>{"start", "open main"}));
  // The splash is on the screen before its view; the main window's view
  // comes after the hook, with the menu, and stays hidden.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "start", "open main", "open splashscreen", "present splashscreen", "view splashscreen",
                         "load splashscreen quarvel://app/", "present splashscreen", "view main with menu",
                         "load main quarvel://app/index.html"}));
}

TEST_F(RuntimeTest, WhereLoadsReturnAtOnceAFirstFrameMapsRightAfterItsViewsLoad) {
  // The engine starts with the first view's load: sent before the frame is
  // drawn, it starts while the frame is.
  native_.quick_loads = true;
  build();
  native_.clear_calls();
  WindowDescription about;
  about.label = "about";
  about.first_frame = FirstFrame{};
  ASSERT_TRUE(runtime_.create_window(about));
  EXPECT_EQ(calls(), (std::vector<std::string>{"open about", "view about with menu", "load about quarvel://app/",
                                               "present about"}));
}

TEST_F(RuntimeTest, ScriptsHandedBeforeThePageCommitsRunInThatPageInOrder) {
  build();
  WindowPtr main = runtime_.window("main");
  ASSERT_TRUE(main->eval("one") && main->eval("two"));
  EXPECT_TRUE(calls().empty()) << "nothing runs in the empty document before the page";
  reports().load_started(id("main"));
  EXPECT_TRUE(calls().empty());
  reports().load_committed(id("main"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"evaluate main one", "evaluate main two"}));
  main->eval("three");
  EXPECT_EQ(calls(), std::vector<std::string>{"evaluate main three"});

  // A first load that ends without committing releases them too.
  WindowPtr splash = runtime_.window("splashscreen");
  splash->eval("early");
  reports().load_finished(id("splashscreen"));
  EXPECT_EQ(calls(), std::vector<std::string>{"evaluate splashscreen early"});
}

TEST_F(RuntimeTest, AScriptHandedWhileAnotherDocumentIsOnItsWayInRunsInThatDocument) {
  build();
  WindowPtr main = runtime_.window("main");
  commit("main", "quarvel://app/index.html");
  // Still loading, but the document that committed is the one named.
  main->eval("now");
  EXPECT_EQ(calls(), std::vector<std::string>{"evaluate main now"});

  // The engine starts the page over, and the view names no document yet:
  // the script waits for the load's end, not for the leaving document.
  reports().load_started(id("main"));
  native_.set_url("main", "");
  main->eval("switch");
  EXPECT_TRUE(calls().empty());
  native_.set_url("main", "quarvel://app/index.html");
  reports().load_finished(id("main"));
  EXPECT_EQ(calls(), std::vector<std::string>{"evaluate main switch"});

  // A new document on its way in: the script runs once it has committed.
  trusted_ = true;
  reports().load_started(id("main"));
  native_.set_url("main", "http://localhost:8001/");
  main->eval("next");
  EXPECT_TRUE(calls().empty());
  reports().load_committed(id("main"));
  EXPECT_EQ(calls(), std::vector<std::string>{"evaluate main next"});
}

TEST_F(RuntimeTest, EventsWaitForTheWindowsFirstLoadAndOnlyForAnAdmittedPage) {
  build();
  WindowPtr splash = runtime_.window("splashscreen");
  splash->emit("set-language", "fr");
  splash->emit("loading-status", "x");
  commit("splashscreen", "quarvel://app/splash.html");
  auto evaluated = [&](const std::string& label) {
    std::vector<std::string> scripts;
    for (const auto& call : calls()) {
      if (call.starts_with("evaluate " + label + " ")) scripts.push_back(call);
    }
    return scripts;
  };
  EXPECT_TRUE(evaluated("splashscreen").empty()) << "its listeners are not there before the load";
  reports().load_finished(id("splashscreen"));
  auto released = evaluated("splashscreen");
  ASSERT_EQ(released.size(), 2u);
  EXPECT_NE(released[0].find("set-language"), std::string::npos);
  EXPECT_NE(released[1].find("loading-status"), std::string::npos);
  // Once loaded, at once.
  splash->emit("loading-status", "y");
  EXPECT_EQ(evaluated("splashscreen").size(), 1u);

  // Held for the main window, whose page came while the server there was
  // not ours, so that the bridge never admits it: dropped.
  EXPECT_TRUE(evaluated("main").empty());
  trusted_ = false;
  commit("main", "http://localhost:8001/");
  reports().load_finished(id("main"));
  EXPECT_TRUE(evaluated("main").empty());
}

// A top document that had no response to be judged on (about:blank from a
// frame of another origin) is judged once committed: the window goes back
// to the page it showed. A frame's own about:blank goes on.
TEST_F(RuntimeTest, ATopDocumentTheWindowMayNotShowSendsItBackToThePageItShowed) {
  build();
  commit("main", kMainPage);
  commit("main", "http://localhost:8001/x");
  reports().load_finished(id("main"));
  calls();
  EXPECT_EQ(reports().navigation(id("main"), NavigationStage::Action, "about:blank", false), Navigation::Allow);
  for (const char* url : {"about:blank", "about:srcdoc", "http://example.org/"}) {
    commit("main", url);
    EXPECT_EQ(calls(), std::vector<std::string>{"load main http://localhost:8001/x"}) << url;
  }
  commit("main", "http://localhost:8001/x");
  EXPECT_TRUE(calls().empty());
  commit("main", "HTTP://LocalHost:8001/y");  // scheme and host in any letter case
  EXPECT_TRUE(calls().empty());

  // Before any page it may show: to its own first page, and what waits for
  // that page waits on, through the refused document's end.
  WindowPtr splash = runtime_.window("splashscreen");
  splash->eval("early");
  splash->emit("loading-status", "x");
  auto of_splash = [&] {
    std::vector<std::string> found;
    for (const auto& call : calls()) {
      if (call.find(" splashscreen ") != std::string::npos) found.push_back(call);
    }
    return found;
  };
  of_splash();
  commit("splashscreen", "about:blank");
  EXPECT_EQ(of_splash(), std::vector<std::string>{"load splashscreen quarvel://app/splash.html"});
  reports().load_finished(id("splashscreen"));
  EXPECT_TRUE(of_splash().empty());
  commit("splashscreen", "quarvel://app/splash.html");
  reports().load_finished(id("splashscreen"));
  auto released = of_splash();
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0], "evaluate splashscreen early");
  EXPECT_NE(released[1].find("loading-status"), std::string::npos);
}

TEST_F(RuntimeTest, APlaceholdersPaintNeverLiftsTheFirstFrameTheNextPagesDoes) {
  build();
  runtime_.window("main")->show();
  commit("main", kMainPage);
  calls();
  paint("main", {{"painted", kMainPage}});
  EXPECT_TRUE(calls().empty()) << "the placeholder's paint";

  // The switch: reports of the leaving page count for nothing while the
  // next one is on its way, nor do another page's.
  reports().load_started(id("main"));
  native_.set_url("main", "http://localhost:8001/");
  paint("main", {{"painted", "http://localhost:8001/"}});
  reports().load_committed(id("main"));
  paint("main", {{"painted", "http://localhost:8001/other"}});
  EXPECT_TRUE(calls().empty());
  paint("main", {{"painted", "http://localhost:8001/"}});
  EXPECT_EQ(calls(), std::vector<std::string>{"lift main"});
  paint("main", {{"painted", "http://localhost:8001/"}});
  EXPECT_TRUE(calls().empty()) << "lifted once";
}

TEST_F(RuntimeTest, APaintCountsOnlyOnTheScreenAndTheViewAsksAgainWhenMapped) {
  build();
  commit("splashscreen", "quarvel://app/splash.html");
  runtime_.window("splashscreen")->hide();
  calls();
  paint("splashscreen", {{"painted", "quarvel://app/splash.html"}});
  EXPECT_TRUE(calls().empty()) << "painted while hidden: not seen";
  reports().view_mapped(id("splashscreen"));
  EXPECT_EQ(calls(), std::vector<std::string>{"ask paint splashscreen"});
  runtime_.window("splashscreen")->show();
  paint("splashscreen", {{"painted", "quarvel://app/splash.html"}});
  EXPECT_EQ(calls(), (std::vector<std::string>{"show splashscreen", "lift splashscreen"}));
  reports().view_mapped(id("splashscreen"));
  EXPECT_TRUE(calls().empty()) << "nothing to ask once lifted";
  // Malformed reports are ignored.
  reports().paint_report(id("main"), "not json");
  reports().paint_report(id("main"), "[1]");
  EXPECT_TRUE(calls().empty());
}

TEST_F(RuntimeTest, AFailedLoadOrALostWebProcessLiftsTheFirstFrame) {
  build();
  WindowId main = id("main"), splash = id("splashscreen");
  reports().load_started(main);
  // Replaced by another load: nothing to show.
  EXPECT_FALSE(reports().load_failed(main, kMainPage, LoadError::Cancelled));
  EXPECT_TRUE(calls().empty());
  // A refused place: the page stays, without the engine's error page.
  EXPECT_TRUE(reports().load_failed(main, "http://example.org/", LoadError::Other));
  EXPECT_EQ(calls(), std::vector<std::string>{"lift main"});
  EXPECT_FALSE(reports().load_failed(main, "http://example.org/", LoadError::PolicyChange));
  EXPECT_FALSE(reports().load_failed(main, kMainPage, LoadError::Other)) << "an allowed place fails as it will";
  EXPECT_TRUE(calls().empty()) << "lifted once";
  ::testing::internal::CaptureStdout();
  reports().web_process_gone(splash);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls().front(), "lift splashscreen");
}

// A view without its web process answers nothing: it loads the page it
// showed again, three times in a minute at most, and what is handed to it
// meanwhile waits for the page that comes.
TEST_F(RuntimeTest, AViewWhoseWebProcessIsGoneLoadsItsPageAgainAFewTimesAMinute) {
  build();
  WindowId splash = id("splashscreen");
  commit("splashscreen", "quarvel://app/splash.html");
  reports().load_finished(splash);
  calls();
  auto gone = [&](WindowId window) {
    ::testing::internal::CaptureStdout();
    reports().web_process_gone(window);
    return ::testing::internal::GetCapturedStdout();
  };
  const std::string reloaded = "[App] Processus web de la fenêtre splashscreen arrêté: rechargement de quarvel://app/splash.html\n";
  EXPECT_EQ(gone(splash), reloaded);
  EXPECT_EQ(calls(), (std::vector<std::string>{"lift splashscreen", "load splashscreen quarvel://app/splash.html"}));
  runtime_.window("splashscreen")->eval("status()");
  runtime_.window("splashscreen")->emit("loading-status", "x");
  EXPECT_TRUE(calls().empty()) << "nothing runs in the view before its page is back";
  commit("splashscreen", "quarvel://app/splash.html");
  EXPECT_EQ(calls(), std::vector<std::string>{"evaluate splashscreen status()"});
  reports().load_finished(splash);
  auto released = calls();
  ASSERT_EQ(released.size(), 1u);
  EXPECT_NE(released[0].find("loading-status"), std::string::npos);

  // Twice more in the minute; a fourth time leaves the window as it is.
  for (int crash = 2; crash <= 3; ++crash) {
    native_.clock += std::chrono::seconds(20);
    EXPECT_EQ(gone(splash), reloaded) << crash;
    EXPECT_EQ(calls(), std::vector<std::string>{"load splashscreen quarvel://app/splash.html"});
  }
  native_.clock += std::chrono::seconds(19);
  EXPECT_EQ(gone(splash),
            "[App] Processus web de la fenêtre splashscreen arrêté 4 fois en moins de 60 s: la page reste en l'état\n");
  EXPECT_TRUE(calls().empty());
  // A minute after the first, one reload is free again.
  native_.clock += std::chrono::seconds(1);
  EXPECT_EQ(gone(splash), reloaded);

  // The main window loads the server's page it showed; the navigation rules
  // then decide, as for any load.
  commit("main", "http://localhost:8001/advanced_analysis");
  calls();
  gone(id("main"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"lift main", "load main http://localhost:8001/advanced_analysis"}));
}

// A page of the shell's own is what its events made it: loaded again in
// place of a lost one, it is told them again (the last of each name, in
// their order) before anything newer. Never the server's page, nor a
// document that came after the page had loaded.
TEST_F(RuntimeTest, AnOwnPageLoadedAgainAfterItsProcessIsGoneIsToldWhatTheLostOneWas) {
  build();
  WindowId splash = id("splashscreen");
  WindowPtr window = runtime_.window("splashscreen");
  window->emit("set-language", "fr");
  window->emit("loading-status", "one");
  commit("splashscreen", "quarvel://app/splash.html");
  reports().load_finished(splash);
  window->emit("loading-status", "two");
  // What the window's page was told since the last look (an event goes to
  // every window's page).
  auto told = [&](const std::string& label = "splashscreen") {
    std::vector<std::string> payloads;
    for (const auto& call : calls()) {
      for (const char* text : {"\"fr\"", "\"en\"", "\"one\"", "\"two\"", "\"three\"", "\"gone\""}) {
        if (call.starts_with("evaluate " + label + " ") && call.find(text) != std::string::npos) {
          payloads.push_back(text);
        }
      }
    }
    return payloads;
  };
  auto reload = [&](const std::string& label, const std::string& url) {
    ::testing::internal::CaptureStdout();
    reports().web_process_gone(id(label));
    ::testing::internal::GetCapturedStdout();
    commit(label, url);
    reports().load_finished(id(label));
  };
  told();
  ::testing::internal::CaptureStdout();
  reports().web_process_gone(splash);
  ::testing::internal::GetCapturedStdout();
  window->emit("loading-status", "three");
  EXPECT_TRUE(told().empty()) << "nothing before the page is back";
  commit("splashscreen", "quarvel://app/splash.html");
  reports().load_finished(splash);
  EXPECT_EQ(told(), (std::vector<std::string>{"\"fr\"", "\"two\"", "\"three\""}));
  // Lost again: what the page loaded again had been told, each once.
  reload("splashscreen", "quarvel://app/splash.html");
  EXPECT_EQ(told(), (std::vector<std::string>{"\"fr\"", "\"three\""}));

  // A language told later comes after the status it followed.
  window->emit("set-language", "en");
  told();
  reload("splashscreen", "quarvel://app/splash.html");
  EXPECT_EQ(told(), (std::vector<std::string>{"\"three\"", "\"en\""}));

  // Another document of the window was told nothing of the first page's.
  commit("splashscreen", "quarvel://app/other.html");
  reports().load_finished(splash);
  reload("splashscreen", "quarvel://app/other.html");
  EXPECT_TRUE(told().empty());

  // The server's page keeps its own state: told nothing again.
  commit("main", kMainPage);
  reports().load_finished(id("main"));
  commit("main", "http://localhost:8001/");
  reports().load_finished(id("main"));
  told("main");
  runtime_.window("main")->emit("server-gone", "gone");
  EXPECT_EQ(told("main"), std::vector<std::string>{"\"gone\""});
  reload("main", "http://localhost:8001/");
  EXPECT_TRUE(told("main").empty());
}

TEST_F(RuntimeTest, AnOwnPageIsToldAtMostTheLastEventsOfSoManyNames) {
  build();
  WindowPtr window = runtime_.window("splashscreen");
  for (size_t n = 0; n <= kMaxToldEvents; ++n) window->emit("event-" + std::to_string(n), nullptr);
  commit("splashscreen", "quarvel://app/splash.html");
  reports().load_finished(id("splashscreen"));
  calls();
  ::testing::internal::CaptureStdout();
  reports().web_process_gone(id("splashscreen"));
  ::testing::internal::GetCapturedStdout();
  commit("splashscreen", "quarvel://app/splash.html");
  reports().load_finished(id("splashscreen"));
  std::vector<std::string> retold;
  for (const auto& call : calls()) {
    if (call.starts_with("evaluate splashscreen ")) retold.push_back(call);
  }
  ASSERT_EQ(retold.size(), kMaxToldEvents);
  EXPECT_NE(retold.front().find("\"event-1\""), std::string::npos) << "the oldest name left out";
  EXPECT_NE(retold.back().find("\"event-" + std::to_string(kMaxToldEvents) + "\""), std::string::npos);
}

// Once the server behind the remote origin has gone, a window's view loads
// nothing more from its port (blocked once), and its page goes on.
TEST_F(RuntimeTest, AClosedRemoteOriginBlocksTheViewsLoadsFromItsPortOnce) {
  build();
  WindowPtr main = runtime_.window("main");
  ASSERT_TRUE(main->close_remote_origin());
  EXPECT_EQ(calls(), std::vector<std::string>{"block remote main"});
  ASSERT_TRUE(main->close_remote_origin());
  EXPECT_TRUE(calls().empty());
  // The page keeps its bridge and its events.
  commit("main", "http://localhost:8001/");
  reports().load_finished(id("main"));
  calls();
  trusted_ = false;
  main->emit("server-gone", nullptr);
  auto after = calls();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find("server-gone"), std::string::npos);

  // A window that has gone: nothing to close.
  main->close();
  EXPECT_FALSE(main->close_remote_origin());
}

TEST_F(RuntimeTest, ABackgroundColourIsToldFromThePageShownNowAndNotForAnOwnFirstFrame) {
  build(false);
  commit("splashscreen", "quarvel://app/splash.html");
  reports().load_started(id("splashscreen"));
  paint("splashscreen", {{"background", "rgb(1, 2, 3)"}, {"url", "quarvel://app/splash.html"}});
  EXPECT_TRUE(calls().empty()) << "another page is on its way";
  reports().load_committed(id("splashscreen"));
  paint("splashscreen", {{"background", "rgb(1, 2, 3)"}, {"url", "quarvel://app/other.html"}});
  paint("splashscreen", {{"background", 5}, {"url", "quarvel://app/splash.html"}});
  EXPECT_TRUE(calls().empty());
  paint("splashscreen", {{"background", "rgb(1, 2, 3)"}, {"url", "quarvel://app/splash.html"}});
  EXPECT_EQ(calls(), std::vector<std::string>{"background splashscreen rgb(1, 2, 3)"});
  // The placeholder's colour is not the interface's.
  commit("main", kMainPage);
  calls();
  paint("main", {{"background", "rgb(1, 2, 3)"}, {"url", kMainPage}});
  EXPECT_TRUE(calls().empty());
}

// The colours kept in the cache folder from one run to the next, by window label.
class RuntimeColours : public RuntimeTest {
 protected:
  RuntimeColours() : cache_(platform::testing::fresh_temp_folder("cache")) {
    native_.cache = platform::path_to_utf8(cache_ / "app");
  }
  ~RuntimeColours() override { std::filesystem::remove_all(cache_); }

  void keep(const std::string& colour) {
    std::filesystem::create_directories(cache_ / "app");
    ASSERT_TRUE(platform::write_file(cache_ / "app" / "background-main", colour));
  }
  // What the file worker wrote, once the work posted before has run.
  std::optional<std::string> kept() {
    std::promise<void> done;
    base::post_to_file_worker([&] { done.set_value(); });
    done.get_future().wait();
    auto read = platform::read_file(cache_ / "app" / "background-main");
    return read ? std::optional<std::string>(*read) : std::nullopt;
  }

  std::filesystem::path cache_;
};

TEST_F(RuntimeColours, AWindowWaitsForItsPagesInTheColourTheyToldLastElseTheOneItsDescriptionExpects) {
  struct Case {
    std::optional<std::string> kept;  // from an earlier run
    std::string expected;             // the description's
    std::vector<std::string> shown;
  } cases[] = {
      {std::nullopt, "#f4f6f8", {"background main #f4f6f8"}},  // a very first start
      {"rgb(1, 2, 3)", "#f4f6f8", {"background main rgb(1, 2, 3)"}},
      {"rgba(1, 2, 3, 0.5)", "#f4f6f8", {"background main rgba(1, 2, 3, 0.5)", "background main #f4f6f8"}},
      {"rgb(1, 2, 3)", "", {"background main rgb(1, 2, 3)"}},
      {std::string(64, 'a'), "#f4f6f8", {"background main #f4f6f8"}},  // no colour of ours
      {std::nullopt, "", {}},  // the toolkit's
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(cache_ / "app");
    if (c.kept) keep(*c.kept);
    Runtime runtime(std::make_unique<FakeNative>(), {});
    auto& native = static_cast<FakeNative&>(runtime.native());
    native.cache = native_.cache;
    Settings settings;
    WindowDescription main;
    main.label = "main";
    main.background = c.expected;
    settings.windows = {main};
    ASSERT_TRUE(runtime.build({}, settings).ok());
    // Before the window is on the screen: the display shows it as the window maps.
    auto calls = native.calls();
    auto present = std::find(calls.begin(), calls.end(), "present main");
    ASSERT_NE(present, calls.end());
    std::vector<std::string> shown;
    std::copy_if(calls.begin(), present, std::back_inserter(shown),
                 [](const std::string& call) { return call.rfind("background ", 0) == 0; });
    EXPECT_EQ(shown, c.shown) << c.kept.value_or("nothing kept") << ", " << c.expected;
  }
}

TEST_F(RuntimeColours, TheColourAPageTellsIsKeptForTheNextRunsOnceAndOnlyWhenItCanBeShown) {
  keep("rgb(1, 2, 3)");
  build(false);
  commit("main", "http://localhost:8001/");
  calls();
  auto tell = [&](const char* colour) { paint("main", {{"background", colour}, {"url", "http://localhost:8001/"}}); };
  tell("rgb(1, 2, 3)");
  EXPECT_EQ(calls(), std::vector<std::string>{"background main rgb(1, 2, 3)"}) << "kept already";
  tell("rgba(4, 5, 6, 0.5)");
  EXPECT_EQ(calls(), std::vector<std::string>{"background main rgba(4, 5, 6, 0.5)"});
  EXPECT_EQ(kept(), "rgb(1, 2, 3)") << "not shown, not kept";
  tell("rgb(4, 5, 6)");
  EXPECT_EQ(kept(), "rgb(4, 5, 6)");
  // Kept once: a file written again would have come back.
  std::filesystem::remove(cache_ / "app" / "background-main");
  tell("rgb(4, 5, 6)");
  EXPECT_EQ(kept(), std::nullopt);
  EXPECT_EQ(calls(), (std::vector<std::string>{"background main rgb(4, 5, 6)", "background main rgb(4, 5, 6)"}));
}

TEST_F(RuntimeColours, AFolderMadeForTheColoursIsTheUsersAlone) {
  build(false);
  commit("main", "http://localhost:8001/");
  paint("main", {{"background", "rgb(4, 5, 6)"}, {"url", "http://localhost:8001/"}});
  EXPECT_EQ(kept(), "rgb(4, 5, 6)");
#ifndef _WIN32  // there, the user's local application folder is private already
  EXPECT_EQ(std::filesystem::status(cache_ / "app").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
#endif
}

TEST_F(RuntimeTest, ABackgroundColourIsNeverToldOverAFirstFrameOfItsOwn) {
  build(true);
  commit("splashscreen", "quarvel://app/splash.html");
  calls();
  paint("splashscreen", {{"background", "rgb(1, 2, 3)"}, {"url", "quarvel://app/splash.html"}});
  EXPECT_TRUE(calls().empty());
}

// The splash is the session's too, unasked; nothing else is given.
TEST_F(RuntimeTest, ADriversSessionDrivesTheMainWindowOnce) {
  build();
  EXPECT_EQ(reports().automation_window(true), id("main"));
  EXPECT_EQ(reports().automation_window(false), std::nullopt);
  Runtime bare(std::make_unique<FakeNative>(), {});
  ASSERT_TRUE(bare.build({}, {}).ok());
  EXPECT_EQ(static_cast<FakeNative&>(bare.native()).reports().automation_window(true), std::nullopt) << "none declared";
}

TEST_F(RuntimeTest, ACloseRequestAlwaysReachesTheHandlerAndClosesOnce) {
  build();
  // The second request comes while the handler of the first runs, a third
  // while the window is being destroyed: each reaches the handler.
  int requests = 0;
  on_event = [&](Window& window, const WindowEvent& event) {
    if (window.label() != "main") return;
    if (event.kind == WindowEventKind::CloseRequested && ++requests == 1) reports().close_requested(id("main"));
    if (event.kind == WindowEventKind::Destroyed) reports().close_requested(id("main"));
  };
  reports().close_requested(id("main"));
  EXPECT_EQ(requests, 3);
  std::vector<std::string> main_events;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(main_events),
               [](const std::string& e) { return e.starts_with("main "); });
  EXPECT_EQ(main_events, (std::vector<std::string>{
                             event_kind("main", WindowEventKind::CloseRequested),
                             event_kind("main", WindowEventKind::CloseRequested),
                             event_kind("main", WindowEventKind::Destroyed),
                             event_kind("main", WindowEventKind::CloseRequested),
                         }));
  auto made = calls();
  EXPECT_EQ(std::count(made.begin(), made.end(), "destroy main"), 1);
  EXPECT_EQ(runtime_.window("main"), nullptr);
  // A handle's close goes the same way.
  events_.clear();
  EXPECT_TRUE(runtime_.window("splashscreen")->close());
  EXPECT_EQ(events_, (std::vector<std::string>{event_kind("splashscreen", WindowEventKind::CloseRequested),
                                               event_kind("splashscreen", WindowEventKind::Destroyed)}));
}

TEST_F(RuntimeTest, WorkPostedFromOtherThreadsRunsOnTheUiThreadInOrder) {
  build();
  std::vector<int> order;
  std::thread::id ui = std::this_thread::get_id();
  bool all_on_ui = true;
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) {
      runtime_.post([&, i] {
        all_on_ui = all_on_ui && std::this_thread::get_id() == ui;
        order.push_back(i);
      });
    }
  }).join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the UI thread drains it";
  native_.run_posted();
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_TRUE(all_on_ui);
}

TEST_F(RuntimeTest, WorkForAWindowClosedWhileItWaitedIsDropped) {
  build();
  WindowPtr main = runtime_.window("main");
  std::thread([&] {
    EXPECT_TRUE(main->eval("late"));
    EXPECT_TRUE(main->show());
  }).join();
  EXPECT_TRUE(runtime_.window("main")->close());
  calls();
  native_.run_posted();
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(main->eval("after")) << "a handle of a closed window answers false";
  EXPECT_FALSE(main->show());
}

TEST_F(RuntimeTest, TheLoopEndsWithTheLastWindowHiddenOnesCountingAndLaterWorkIsDropped) {
  build();
  std::vector<std::string> at_splash_close;
  runtime_.post([&] {
    runtime_.window("splashscreen")->close();
    at_splash_close = calls();
    runtime_.window("main")->close();  // hidden, still open
  });
  EXPECT_EQ(runtime_.run(), 0);
  EXPECT_EQ(std::count(at_splash_close.begin(), at_splash_close.end(), "quit"), 0);
  auto made = calls();
  EXPECT_EQ(made.back(), "quit");
  // The application has ended: posts and handles do nothing.
  bool ran = false;
  runtime_.post([&] { ran = true; });
  native_.run_posted();
  EXPECT_FALSE(ran);
}

TEST_F(RuntimeTest, TheSessionsEndAsksEveryWindowToCloseThenEndsTheRunWithItsStatus) {
  build();
  runtime_.post([&] {
    reports().session_end_requested(143);
    reports().session_end_requested(130);  // a second signal while the first one's stop runs
  });
  EXPECT_EQ(runtime_.run(), 143);
  EXPECT_EQ(events_, (std::vector<std::string>{
                         event_kind("main", WindowEventKind::CloseRequested),
                         event_kind("splashscreen", WindowEventKind::CloseRequested),
                         event_kind("main", WindowEventKind::Destroyed),
                         event_kind("splashscreen", WindowEventKind::Destroyed),
                     }));
}

TEST_F(RuntimeTest, WindowEventsReachTheHandlerSizesAndPlacesOnlyWhenTheyChange) {
  build();
  WindowId main = id("main");
  reports().resized(main, 800, 600);
  reports().moved(main, 10, 20);
  reports().resized(main, 800, 600);
  reports().resized(main, 640, 480);
  reports().moved(main, 10, 21);
  reports().focus_changed(main, true);
  reports().files_dropped(main, {}, 1, 2);
  reports().files_dropped(main, {"/tmp/a.csv"}, 1, 2);
  reports().menu_item_chosen(main, "save");
  reports().menu_item_chosen(999, "save");
  reports().focus_changed(999, true);
  EXPECT_EQ(events_, (std::vector<std::string>{
                         event_kind("main", WindowEventKind::Resized),
                         event_kind("main", WindowEventKind::Moved),
                         event_kind("main", WindowEventKind::Focused),
                         event_kind("main", WindowEventKind::FileDrop),
                         "main chose save",
                     }));
}

TEST_F(RuntimeTest, DroppedFilesReachTheWindowsPageWithTheirPlace) {
  build();
  std::optional<WindowEvent> dropped;
  on_event = [&](Window&, const WindowEvent& event) {
    if (event.kind == WindowEventKind::FileDrop) dropped = event;
  };
  commit("main", kMainPage);
  reports().load_finished(id("main"));
  calls();
  std::vector<std::string> paths = {"/home/ana/runs/a.csv", "/home/ana/runs/b c \xC3\xA9.csv"};
  reports().files_dropped(id("main"), paths, 12.5, 40);
  json told = {{"paths", paths}, {"x", 12.5}, {"y", 40.0}};
  EXPECT_EQ(calls(), std::vector<std::string>{"evaluate main " + bridge::event_script("files-dropped", told, "main", "main")});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->paths, paths);
  EXPECT_EQ(dropped->x, 12);
  EXPECT_EQ(dropped->y, 40);
}

// Downloads, with real files in a folder of the test's own.
class DownloadTest : public RuntimeTest {
 protected:
  DownloadTest() : folder_(platform::testing::fresh_temp_folder("downloads")) {
    native_.desktop_downloads = platform::path_to_utf8(folder_);
  }
  ~DownloadTest() override { std::filesystem::remove_all(folder_); }

  // The main window on an admitted page, loaded.
  void show_page() {
    build();
    commit("main", kMainPage);
    reports().load_finished(id("main"));
    calls();
  }
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(platform::write_file(folder_ / name, bytes));
  }
  // A download of the main window's page whose answer has come: the file
  // the engine is to write.
  std::filesystem::path start(DownloadId download, const std::string& url, const std::string& suggested) {
    EXPECT_TRUE(reports().download_started(id("main"), download, url));
    auto partial = reports().download_destination(download, suggested);
    EXPECT_TRUE(partial);
    return platform::path_from_utf8(partial.value_or(""));
  }
  std::string content(const std::filesystem::path& path) { return platform::read_file(path).value(); }
  std::set<std::string> names() {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) found.insert(entry.path().filename().string());
    return found;
  }
  // What the main window's page was told, in order.
  static std::string told(const char* event, const json& payload) {
    return "evaluate main " + bridge::event_script(event, payload, "main", "main");
  }

  std::filesystem::path folder_;
};

TEST_F(DownloadTest, OnlyTheMainWindowsAdmittedPageDownloads) {
  build();
  commit("splashscreen", "quarvel://app/splash.html");
  EXPECT_FALSE(reports().download_started(id("splashscreen"), 1, "quarvel://app/a.csv"));
  EXPECT_FALSE(reports().download_started(0, 2, "http://localhost:8001/a.csv")) << "no view started it";
  trusted_ = false;  // the server behind it is not ours: its page is never admitted
  commit("main", "http://localhost:8001/");
  // The window is sent back, but shows that page until the load that
  // takes it back commits.
  native_.set_url("main", "http://localhost:8001/");
  EXPECT_FALSE(reports().download_started(id("main"), 3, "http://localhost:8001/a.csv"));
  // Refused downloads are forgotten: what the engine reports of them later does nothing.
  EXPECT_EQ(reports().download_destination(3, "a.csv"), std::nullopt);
  reports().download_finished(3);
  EXPECT_TRUE(names().empty());
  commit("main", kMainPage);
  EXPECT_TRUE(reports().download_started(id("main"), 4, "quarvel://app/a.csv"));
}

TEST_F(DownloadTest, SavedUnderTheFirstFreeNameAndThePageIsToldWhere) {
  put("export.csv", "mine");
  put("export (1).csv", "older");
  show_page();
  const std::string url = "http://localhost:8001/export";
  // The engine writes a file of its own, hidden beside the final place.
  std::filesystem::path written = start(7, url, "export.csv");
  EXPECT_EQ(written.parent_path(), folder_);
  EXPECT_TRUE(written.filename().string().starts_with(".export.csv.")) << written;
  EXPECT_EQ(content(written), "");
  ASSERT_TRUE(platform::write_file(written, "downloaded"));
  reports().download_finished(7);

  EXPECT_EQ(names(), (std::set<std::string>{"export.csv", "export (1).csv", "export (2).csv"}));
  EXPECT_EQ(content(folder_ / "export.csv"), "mine");
  EXPECT_EQ(content(folder_ / "export (1).csv"), "older");
  EXPECT_EQ(content(folder_ / "export (2).csv"), "downloaded");
  json started = {{"id", 7}, {"url", url}, {"name", "export.csv"}};
  json finished = started;
  finished["path"] = platform::path_to_utf8(folder_ / "export (2).csv");
  EXPECT_EQ(calls(), (std::vector<std::string>{told("download-started", started), told("download-finished", finished)}));
}

TEST_F(DownloadTest, AFailedDownloadLeavesNothingAndThePageIsToldWhy) {
  put("broken.csv", "kept");
  show_page();
  const std::string url = "http://localhost:8001/broken";
  ASSERT_TRUE(platform::write_file(start(1, url, "broken.csv"), "half"));
  reports().download_failed(1, "Connection terminated unexpectedly");
  reports().download_finished(1);  // the engine's end, after a failure too
  EXPECT_EQ(names(), std::set<std::string>{"broken.csv"});
  EXPECT_EQ(content(folder_ / "broken.csv"), "kept");
  json started = {{"id", 1}, {"url", url}, {"name", "broken.csv"}};
  json failed = started;
  failed["error"] = "Failed to download: Connection terminated unexpectedly";
  EXPECT_EQ(calls(), (std::vector<std::string>{told("download-started", started), told("download-failed", failed)}));

  // Failed before the engine's answer came: no name yet.
  ASSERT_TRUE(reports().download_started(id("main"), 2, url));
  reports().download_failed(2, "Could not connect");
  json early = {{"id", 2}, {"url", url}, {"name", nullptr}, {"error", "Failed to download: Could not connect"}};
  EXPECT_EQ(calls(), std::vector<std::string>{told("download-failed", early)});

  // No partial file can be made where the desktop says: cancelled, and said.
  native_.desktop_downloads = platform::path_to_utf8(folder_ / "broken.csv" / "sub");
  ASSERT_TRUE(reports().download_started(id("main"), 3, url));
  EXPECT_EQ(reports().download_destination(3, "a.csv"), std::nullopt);
  auto said = calls();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], told("download-started", {{"id", 3}, {"url", url}, {"name", "a.csv"}}));
  EXPECT_NE(said[1].find(R"("error":"Failed to download: )"), std::string::npos) << said[1];
  EXPECT_EQ(names(), std::set<std::string>{"broken.csv"});
}

TEST_F(DownloadTest, DownloadsGoingWhenTheRunEndsAreCancelledAndLeaveNothing) {
  put("mine.csv", "mine");
  show_page();
  start(5, "http://localhost:8001/held", "held.csv");
  ASSERT_TRUE(reports().download_started(id("main"), 6, "http://localhost:8001/early"));
  runtime_.post([&] { reports().session_end_requested(0); });
  runtime_.run();
  auto made = native_.calls();
  EXPECT_NE(std::find(made.begin(), made.end(), "cancel download 5"), made.end());
  EXPECT_NE(std::find(made.begin(), made.end(), "cancel download 6"), made.end());
  EXPECT_EQ(names(), std::set<std::string>{"mine.csv"});
}

// A message as the window's bridge script sends it.
std::string message(const std::string& sender, const json& request) { return sender + "\n" + request.dump(); }

TEST_F(RuntimeTest, ALateAnswerToAPageThatHasGoneIsDropped) {
  build();
  commit("main", kMainPage);
  std::vector<std::string> replies;
  auto reply = [&](std::string&& text) { replies.push_back(std::move(text)); };
  json call = {{"kind", "invoke"}, {"command", "slow"}, {"args", json::object()}};
  reports().bridge_message(id("main"), message(kMainPage, call), reply);
  reports().bridge_message(id("main"), message(kMainPage, call), reply);
  ASSERT_EQ(commands_.size(), 2u);
  commands_[0].responder.resolve("in time");
  commit("main", kMainPage);  // a new document
  commands_[1].responder.resolve("late");
  EXPECT_EQ(replies, std::vector<std::string>{"1tin time"});
  reports().bridge_message(id("main"), std::nullopt, reply);
  EXPECT_EQ(replies.back(), std::string("0t") + bridge::kMalformed);
}

TEST_F(RuntimeTest, FileChoosersAndOpensAnswerThePageFromTheDesktop) {
  build();
  commit("main", kMainPage);
  std::vector<std::string> replies;
  auto reply = [&](std::string&& text) { replies.push_back(std::move(text)); };
  auto builtin = [](const char* group, const char* op, json args) {
    return json{{"kind", "builtin"}, {"group", group}, {"op", op}, {"args", std::move(args)}};
  };
  reports().bridge_message(id("main"), message(kMainPage, builtin("dialog", "open", {{"multiple", true}})), reply);
  reports().bridge_message(id("main"), message(kMainPage, builtin("dialog", "save", json::object())), reply);
  reports().bridge_message(id("main"), message(kMainPage, builtin("dialog", "open", json::object())), reply);
  ASSERT_EQ(native_.choosers.size(), 3u);
  EXPECT_TRUE(native_.choosers[0].first.multiple);
  EXPECT_EQ(native_.choosers[1].first.mode, FileChooser::Mode::Save);
  native_.choosers[0].second(std::vector<std::string>{"/a", "/b"});
  native_.choosers[1].second(std::vector<std::string>{"/c"});
  native_.choosers[2].second(std::nullopt);
  EXPECT_EQ(replies, (std::vector<std::string>{R"(1j["/a","/b"])", "1t/c", "1jnull"}));

  replies.clear();
  for (const char* text : {"mailto:a", "mailto:b", "file:///etc/passwd"}) {
    reports().bridge_message(id("main"), message(kMainPage, builtin("shell", "open", {{"text", text}})), reply);
  }
  ASSERT_EQ(native_.opened.size(), 2u);
  native_.opened[0].second(std::nullopt);
  native_.opened[1].second("no handler");
  EXPECT_EQ(replies, (std::vector<std::string>{"0tshell.open not allowed", "1jnull", "0tFailed to open: no handler"}));
}

TEST_F(RuntimeTest, AssetsOnlyForTheAdmittedPageWithItsWindowsKey) {
  build();
  commit("main", kMainPage);
  auto config = native_.views["main"].bridge_script;
  config = config.substr(config.find('(') + 1);
  config.pop_back();
  std::string key = json::parse(config)["assetKey"];
  auto ask = [&](const std::string& path, std::optional<std::string> origin = std::nullopt) {
    AssetAnswer answer = reports().asset_request(id("main"), {"asset://localhost" + path, "localhost", path, origin});
    std::string told = std::to_string(answer.status) + " " + answer.path;
    for (const auto& [name, value] : answer.headers) {
      if (name == "Access-Control-Allow-Origin") told += " readable by " + value;
    }
    // Never cached, sniffed or run, whatever the answer.
    EXPECT_EQ(std::vector(answer.headers.begin(), answer.headers.begin() + 3),
              (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"},
                                                                {"X-Content-Type-Options", "nosniff"},
                                                                {"Content-Security-Policy", "sandbox"}}));
    return told;
  };
  EXPECT_EQ(ask("/" + key + "/tmp/a%20b.txt"), "200 /tmp/a b.txt");
  EXPECT_EQ(ask("/" + key + "/%2Ftmp%2Fa.txt", "quarvel://app"), "200 /tmp/a.txt readable by quarvel://app");
  EXPECT_EQ(ask("/" + key + "/", "quarvel://app"), "400  readable by quarvel://app");
  EXPECT_EQ(ask("/" + key + "/tmp/a.txt", "http://localhost:8001"), "403 ") << "another origin's claim";
  EXPECT_EQ(ask("/wrong/tmp/a.txt"), "403 ");
  EXPECT_EQ(ask("/" + key + "/tmp/%00"), "403 ");
  // Only the remote window's view carries the bridge for the remote origin.
  EXPECT_TRUE(native_.views["main"].remote_pages);
  EXPECT_FALSE(native_.views["splashscreen"].remote_pages);
}


// What the user does to a page: a keydown the page let through, the wheel,
// the mouse's history buttons, its context menu.
json chord(const char* key, const char* code, bool ctrl = false, bool shift = false, bool alt = false) {
  return {{"key", key}, {"code", code}, {"ctrl", ctrl}, {"shift", shift}, {"alt", alt}, {"meta", false}};
}
const json kF5 = chord("F5", "F5"), kShiftF5 = chord("F5", "F5", false, true), kFind = chord("f", "KeyF", true),
           kPrint = chord("p", "KeyP", true), kPlus = chord("+", "Equal", true, true),
           kMinus = chord("-", "Minus", true), kZero = chord("0", "Digit0", true),
           kBack = chord("ArrowLeft", "ArrowLeft", false, false, true),
           kForward = chord("ArrowRight", "ArrowRight", false, false, true);
constexpr const char* kServerPage = "http://localhost:8001/";

TEST_F(RuntimeTest, KeysActInTheServersWindowOnlyAndReloadOnlyItsPage) {
  build();
  trusted_ = true;
  auto key = [&](const char* label, const json& chord) { reports().page_key(id(label), chord.dump()); };
  commit("splashscreen", "quarvel://app/splash.html");
  for (const json& each : {kF5, kShiftF5, kFind, kPrint, kPlus, kBack}) key("splashscreen", each);
  EXPECT_TRUE(calls().empty()) << "the splash never reloads, zooms, finds or prints";

  // The placeholder is never reloaded; zoom, find and print are the window's.
  commit("main", kMainPage);
  key("main", kF5);
  key("main", kFind);
  EXPECT_EQ(calls(), std::vector<std::string>{"find main"});

  commit("main", kServerPage);
  for (const json& each : {kF5, kShiftF5, chord("R", "KeyR", true, true), kFind, kPrint, kPlus, kPlus, kMinus, kZero}) {
    key("main", each);
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"reload main", "reload main past the caches",
                                               "reload main past the caches", "find main", "print main",
                                               "zoom main 110%", "zoom main 125%", "zoom main 110%",
                                               "zoom main 100%"}));
  // Not a shortcut, not a report.
  for (std::string_view other : {R"({"key":"a"})", "", "[1]"}) reports().page_key(id("main"), other);
  key("main", chord("a", "KeyA", true));
  key("main", chord("F5", "F5", false, false, true));
  EXPECT_TRUE(calls().empty());

  // A server that is no longer ours shows no new document: no reload.
  trusted_ = false;
  key("main", kF5);
  EXPECT_TRUE(calls().empty());
}

TEST_F(RuntimeTest, ZoomIsKeptForTheRunAndCtrlWheelStepsIt) {
  build();
  commit("main", kServerPage);
  EXPECT_TRUE(reports().wheel(id("main"), -1, true));
  EXPECT_FALSE(reports().wheel(id("main"), -1, false)) << "a plain wheel scrolls the page";
  EXPECT_FALSE(reports().wheel(id("splashscreen"), -1, true));
  EXPECT_EQ(calls(), std::vector<std::string>{"zoom main 110%"});
  // The next page goes on from the window's zoom.
  commit("main", "http://localhost:8001/other");
  reports().page_key(id("main"), kMinus.dump());
  EXPECT_TRUE(reports().wheel(id("main"), 0.5, true));
  EXPECT_TRUE(reports().wheel(id("main"), 0.5, true));
  for (int i = 0; i < 12; ++i) reports().wheel(id("main"), 1, true);
  auto made = calls();
  EXPECT_EQ(std::vector(made.begin(), made.begin() + 2), (std::vector<std::string>{"zoom main 100%", "zoom main 90%"}));
  EXPECT_EQ(made.back(), "zoom main 25%");
}

TEST_F(RuntimeTest, HistoryMovesStayWithinTheServersPages) {
  build();
  trusted_ = true;
  commit("main", "http://localhost:8001/b");
  auto key = [&](const json& chord) { reports().page_key(id("main"), chord.dump()); };
  native_.history["main"] = {{-1, "http://localhost:8001/a"}, {1, "http://localhost:8001/c#part"}};
  key(kBack);
  key(kForward);
  EXPECT_TRUE(reports().history_button(id("main"), false));
  EXPECT_TRUE(reports().history_button(id("main"), true));
  EXPECT_EQ(calls(), (std::vector<std::string>{"history main -1", "history main 1", "history main -1",
                                               "history main 1"}));
  // Never back to the placeholder, off the server's origin, or to a server
  // that is not ours.
  for (const char* away : {kMainPage, "http://localhost:8002/", "http://127.0.0.1:8001/", "https://localhost:8001/"}) {
    native_.history["main"] = {{-1, away}};
    key(kBack);
    key(kForward);  // there is none
    EXPECT_TRUE(reports().history_button(id("main"), false)) << "the button is the shell's all the same";
    EXPECT_TRUE(calls().empty()) << away;
  }
  native_.history["main"] = {{-1, "http://localhost:8001/a"}};
  trusted_ = false;
  key(kBack);
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(reports().history_button(id("splashscreen"), false)) << "the page's own";
}

TEST_F(RuntimeTest, ContextMenuKeepsWhatActsHere) {
  build();
  trusted_ = true;
  using I = MenuItem;
  using F = MenuFate;
  const std::vector<I> page = {I::Back, I::Forward, I::Stop, I::Reload};
  const std::vector<I> link = {I::OpenLink, I::OpenLinkInNewWindow, I::Download, I::Other};
  commit("main", kServerPage);
  native_.history["main"] = {{-1, kMainPage}};
  EXPECT_EQ(reports().context_menu(id("main"), page, std::nullopt),
            (std::vector<F>{F::Remove, F::Remove, F::Keep, F::Keep}))
      << "while the page loads, it can be stopped";
  reports().load_finished(id("main"));
  native_.history["main"] = {{-1, "http://localhost:8001/a"}};
  EXPECT_EQ(reports().context_menu(id("main"), page, std::nullopt),
            (std::vector<F>{F::Keep, F::Remove, F::Remove, F::Keep}));
  EXPECT_EQ(reports().context_menu(id("main"), link, "http://localhost:8001/x"),
            (std::vector<F>{F::Keep, F::Remove, F::Keep, F::Keep}));
  EXPECT_EQ(reports().context_menu(id("main"), link, "mailto:lab@example.org"),
            (std::vector<F>{F::OpenOutside, F::OpenOutside, F::Keep, F::Keep}));
  EXPECT_EQ(reports().context_menu(id("main"), link, "file:///etc/passwd"),
            (std::vector<F>{F::Remove, F::Remove, F::Keep, F::Keep}));
  // What an item made to open outside reports when chosen.
  EXPECT_EQ(reports().navigation(id("main"), NavigationStage::NewWindow, "mailto:lab@example.org", true),
            Navigation::OpenOutside);
  EXPECT_EQ(calls(), std::vector<std::string>{"open_with_default mailto:lab@example.org"});

  commit("splashscreen", "quarvel://app/splash.html");
  reports().load_finished(id("splashscreen"));
  EXPECT_EQ(reports().context_menu(id("splashscreen"), page, std::nullopt),
            (std::vector<F>{F::Remove, F::Remove, F::Remove, F::Remove}));
  // The download items save only what the shell would keep: nothing from a
  // page that came while the server was not ours, nothing in the splash.
  EXPECT_EQ(reports().context_menu(id("splashscreen"), link, "mailto:lab@example.org"),
            (std::vector<F>{F::OpenOutside, F::OpenOutside, F::Remove, F::Keep}));
  trusted_ = false;
  commit("main", kServerPage);
  EXPECT_EQ(reports().context_menu(id("main"), link, "mailto:lab@example.org"),
            (std::vector<F>{F::OpenOutside, F::OpenOutside, F::Remove, F::Keep}));
}

// Whoever started the shell under a driver is told what that opened, once.
TEST(RuntimeStart, SaysOnceThatAutomationIsOn) {
  for (bool driven : {false, true}) {
    std::vector<std::string> args = {"--x"};
    if (driven) args.emplace_back("--automation");
    Runtime runtime(std::make_unique<FakeNative>(), StartupRecord{"/opt/quarvel/quarvel", args, {}});
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(runtime.build({}, Settings{}).ok());
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, driven ? std::string(kAutomationNotice) + "\n" : "");
  }
}

}  // namespace
}  // namespace quarvel::shell::runtime
