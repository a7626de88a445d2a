// The bridge core with a recording transport: what each message is answered,
// who is refused, large answers in parts and late answers.

#include "shell/bridge/core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <regex>
#include <thread>

#include "base/base64.h"

namespace quarvel::shell::bridge {
namespace {

using nlohmann::json;

constexpr WindowId kMain = 1, kSplash = 2;
// What a page may hold parked here: small enough for a test to reach.
constexpr size_t kParkedLimit = 4 * kPartBytes;
const std::string kServer = "http://localhost:8001/";

class RecordingTransport : public Transport {
 public:
  // What each window shows now. Tests change or erase entries without telling the core, which
  // therefore has to ask for the address again at each check instead of remembering it.
  std::map<WindowId, std::string> urls;
  std::vector<std::pair<WindowId, std::string>> scripts;
  std::vector<FileDialogRequest> dialogs;
  std::vector<std::string> opened;
  // Dialogs and openings share this list in the order of the calls, so after a dialog and then an
  // opening, index 0 answers the dialog and index 1 the opening.
  std::vector<BuiltinAnswerFn> later;

  std::optional<std::string> page_url(WindowId window) override {
    auto found = urls.find(window);
    return found == urls.end() ? std::nullopt : std::optional(found->second);
  }
  // "scheme://host[:port]/...": enough for the URLs these tests use.
  std::optional<PageOrigin> origin_of(std::string_view url) override {
    static const std::regex form(R"(([a-z]+)://([^/:]*)(?::(\d+))?(/.*)?)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(url.begin(), url.end(), m, form)) return std::nullopt;
    return PageOrigin{m[1], m[2], m[3].matched ? std::stoi(m[3]) : -1};
  }
  void deliver_event(WindowId window, const std::string&, const std::string& script) override {
    scripts.emplace_back(window, script);
  }
  void show_file_dialog(WindowId, const FileDialogRequest& request, BuiltinAnswerFn answer) override {
    dialogs.push_back(request);
    later.push_back(std::move(answer));
  }
  void open_with_default_handler(const std::string& text, BuiltinAnswerFn answer) override {
    opened.push_back(text);
    later.push_back(std::move(answer));
  }
};

class BridgeCore : public ::testing::Test {
 protected:
  BridgeCore()
      : core_({{"quarvel", {"http", "localhost", 8001}, "main"},
               {"Quarvel", "1.0.0"},
               R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
               [this] { return trusted_; },
               [this](base::Job job) { base::run_job(file_work, std::move(job)); },
               kParkedLimit,
               {"notifications", "camera"}},
              transport_, [this](Invocation call) { on_command(std::move(call)); },
              [this](std::function<void()> work) {
                std::lock_guard lock(posted_mutex_);
                posted_.push_back(std::move(work));
              }) {
    open(kMain, "main", kServer);
    open(kSplash, "splashscreen", "quarvel://app/splash.html");
  }

  void open(WindowId window, const std::string& label, const std::string& url) {
    core_.window_opened(window, label);
    show(window, url);
  }
  // A new document in the window, as the view reports it.
  void show(WindowId window, const std::string& url) {
    transport_.urls[window] = url;
    core_.page_committed(window);
  }

  // Sends one message as the window's courier would and returns what was
  // answered so far (nothing when the answer is still to come).
  std::optional<std::string> send(WindowId window, const json& request,
                                  std::optional<std::string> sender = std::nullopt) {
    // A message is the sender's URL, a line break, then the JSON request. The default is evaluated
    // even when a sender is given, and operator[] adds an empty address for a window that has
    // none; a test of a window without a page must use send_raw.
    return send_raw(window, sender.value_or(transport_.urls[window]) + "\n" + request.dump());
  }
  std::optional<std::string> send_raw(WindowId window, const std::string& message) {
    // The slot is shared with the callback because the answer may come long after this function
    // has returned. Slots stay in replies_ in the order of the calls, so a test can look at an
    // earlier call again.
    auto reply = std::make_shared<std::optional<std::string>>();
    replies_.push_back(reply);
    core_.handle_message(window, message, [reply](std::string&& text) {
      EXPECT_FALSE(reply->has_value()) << "answered twice";
      *reply = std::move(text);
    });
    return *reply;
  }
  // Reads the slot of the newest call afresh, so an answer that came after send returned is seen.
  // At least one message must have been sent before.
  std::optional<std::string> last_reply() const { return *replies_.back(); }

  void run_posted() {
    // Loops until the queue is empty, so work that is posted by other work runs as well.
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(posted_mutex_);
        if (posted_.empty()) return;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      // Runs after the lock is released: the work may post again, and locking a std::mutex twice
      // on one thread is undefined behaviour.
      work();
    }
  }

  // Where the fs group's work runs, per test (at once by default).
  base::RunJob file_work;
  // What the shell's command handler does, per test.
  std::function<void(Invocation)> on_command = [](Invocation call) { call.responder.resolve(call.args); };

  bool trusted_ = true;  // whether the server on the remote origin is ours
  RecordingTransport transport_;
  // Declared after transport_, which it holds by reference: members are destroyed in reverse
  // order, so the transport outlives the core.
  Core core_;
  std::vector<std::shared_ptr<std::optional<std::string>>> replies_;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
};

// Without arguments the request carries an empty object, which the fixture's default handler
// echoes; hence the "1j{}" some tests expect.
json invoke(const std::string& command, json args = json::object()) {
  return {{"kind", "invoke"}, {"command", command}, {"args", std::move(args)}};
}

TEST_F(BridgeCore, MalformedAndUnknownMessagesAreRejected) {
  struct Case {
    std::string message;
    // The first character of a reply tells success (1) from failure (0), the second how to read
    // the rest: t is plain text, j is JSON, p is a ticket for an answer taken in parts. Valid JSON
    // that is no object counts as malformed; an object with an unusable kind or a missing command
    // is an unknown request.
    std::string reply;
  } cases[] = {
      {"no line break", "0tmalformed bridge message"},
      {kServer + "\n{not json", "0tmalformed bridge message"},
      {kServer + "\n[]", "0tmalformed bridge message"},
      {kServer + "\n{\"kind\":\"launch\"}", "0tunknown bridge request"},
      {kServer + "\n{\"kind\":\"invoke\"}", "0tunknown bridge request"},
  };
  for (const auto& c : cases) EXPECT_EQ(send_raw(kMain, c.message), c.reply) << c.message;
  // A window the core does not know (gone) still settles the call.
  EXPECT_EQ(send_raw(99, kServer + "\n" + invoke("x").dump()), "0tthe window is gone");
}

TEST_F(BridgeCore, OnlyAdmittedPagesInTheirWindowReachTheShell) {
  int calls = 0;
  on_command = [&](Invocation call) {
    ++calls;
    call.responder.resolve("ran");
  };
  // Admission depends on label, page and sender together. Window 10 passes although the paths
  // differ (/ and /x), since only origins are compared; 17 fails on the port alone (8001 and
  // 8002). Window 18 names an origin that would be admitted as a page of main, but it is not the
  // page shown. In 14 the loopback address does not count as localhost.
  struct Case {
    WindowId window;
    std::string label, page, sender;
    bool admitted;
  } cases[] = {
      {10, "main", "http://localhost:8001/", "http://localhost:8001/x", true},
      {11, "main", "quarvel://app/index.html", "quarvel://app/index.html", true},
      {12, "splashscreen", "quarvel://app/splash.html", "quarvel://app/splash.html", true},
      {13, "splashscreen", "http://localhost:8001/", "http://localhost:8001/", false},
      {14, "main", "http://127.0.0.1:8001/", "http://127.0.0.1:8001/", false},
      {15, "main", "http://localhost.evil.test/", "http://localhost.evil.test/", false},
      {16, "main", "file:///home/ana/page.html", "file:///home/ana/page.html", false},
      // The page changed since the call was made.
      {17, "main", "http://localhost:8001/", "http://localhost:8002/", false},
      {18, "main", "http://localhost:8001/", "quarvel://app/index.html", false},
      {19, "main", "http://localhost:8001/", "", false},
  };
  for (const auto& c : cases) {
    open(c.window, c.label, c.page);
    int before = calls;
    auto reply = send(c.window, invoke("anything"), c.sender);
    EXPECT_EQ(reply, c.admitted ? "1tran" : "0tnot allowed") << c.page << " in " << c.label;
    // The reply alone would not show that a refused call never reached the handler, so the runs
    // are counted too.
    EXPECT_EQ(calls - before, c.admitted ? 1 : 0) << c.page;
  }
  // No page at all.
  transport_.urls.erase(kMain);
  EXPECT_EQ(send_raw(kMain, kServer + "\n" + invoke("x").dump()), "0tnot allowed");
}

// Admission belongs to the document: the server's page that came while the
// server was ours keeps its bridge (calls, events, assets) once the server
// has gone; a document that comes later gets none until the server is ours
// again, and keeps none when it is.
TEST_F(BridgeCore, TheServersPageKeepsItsBridgeANewOneOnlyWhileTheServerIsOurs) {
  const std::string key = core_.asset_key(kMain);
  auto reached = [&] {
    std::vector<WindowId> windows;
    for (const auto& [window, script] : transport_.scripts) windows.push_back(window);
    transport_.scripts.clear();
    return windows;
  };
  trusted_ = false;  // the server ended under the page
  EXPECT_EQ(send(kMain, invoke("write_text_file")), R"(1j{})");
  EXPECT_TRUE(core_.admits_asset(kMain, key, std::nullopt));
  core_.emit("main", "", "server-gone", nullptr);
  EXPECT_EQ(reached(), (std::vector<WindowId>{kMain, kSplash}));

  show(kMain, kServer);  // reloaded
  EXPECT_EQ(send(kMain, invoke("write_text_file")), "0tnot allowed");
  EXPECT_FALSE(core_.admits_asset(kMain, key, std::nullopt));
  core_.emit("main", "", "ping", 1);
  EXPECT_EQ(reached(), std::vector<WindowId>{kSplash});
  EXPECT_EQ(send(kSplash, invoke("anything")), R"(1j{})") << "the shell's own pages are not the server's";
  show(kMain, "quarvel://app/index.html");
  EXPECT_EQ(send(kMain, invoke("anything")), R"(1j{})");

  show(kMain, kServer);
  trusted_ = true;
  EXPECT_EQ(send(kMain, invoke("anything")), "0tnot allowed") << "it came while the server was not ours";
  show(kMain, kServer);
  EXPECT_EQ(send(kMain, invoke("anything")), R"(1j{})");
}

TEST_F(BridgeCore, AssetsOnlyWithTheWindowsKeyForItsAdmittedPage) {
  const std::string key = core_.asset_key(kMain);
  EXPECT_EQ(key.size(), 43u);
  EXPECT_EQ(core_.asset_key(kMain), key);  // for the window's whole life
  EXPECT_NE(core_.asset_key(kSplash), key);
  const PageOrigin server{"http", "localhost", 8001};
  struct Case {
    const char* what;
    std::string key;
    std::optional<PageOrigin> origin;
    bool admitted;
  } cases[] = {
      {"an image of the page", key, std::nullopt, true},
      {"a fetch of the page", key, server, true},
      {"no key: a frame, or a URL made by hand", "", std::nullopt, false},
      {"another window's key", core_.asset_key(kSplash), std::nullopt, false},
      {"a key one character off", key.substr(0, 42) + (key[42] == 'A' ? "B" : "A"), std::nullopt, false},
      {"a longer key", key + "A", std::nullopt, false},
      {"a fetch from a frame that was given the URL", key, PageOrigin{"http", "127.0.0.1", 8001}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(core_.admits_asset(kMain, c.key, c.origin), c.admitted) << c.what;
  trusted_ = false;
  show(kMain, kServer);
  EXPECT_FALSE(core_.admits_asset(kMain, key, std::nullopt)) << "a stranger's page";
  trusted_ = true;
  show(kMain, "asset://localhost/" + key + "/%2Ftmp%2Fa.html");
  EXPECT_FALSE(core_.admits_asset(kMain, key, std::nullopt)) << "an asset document";
  EXPECT_FALSE(core_.admits_asset(99, key, std::nullopt)) << "a window that is gone";
}

TEST_F(BridgeCore, TheScriptOfEachWindowCarriesTheRuleAndItsKey) {
  const std::string source = "const CONFIG = __QUARVEL_CONFIG__; go(CONFIG);";
  json settings = {{"own", "quarvel:"},
                   {"remote", "http://localhost:8001"},
                   {"assetKey", core_.asset_key(kMain)},
                   {"denied", {"notifications", "camera"}}};
  EXPECT_EQ(core_.bridge_script(kMain, source), "const CONFIG = " + settings.dump() + "; go(CONFIG);");
  EXPECT_EQ(core_.bridge_script(kSplash, source).find(core_.asset_key(kMain)), std::string::npos);
}

TEST_F(BridgeCore, NavigationsAwayAreRefusedOrHandedToTheDesktop) {
  using enum NavigationStage;
  EXPECT_EQ(core_.navigate(kMain, TopDocument, "http://localhost:8001/advanced_analysis", false),
            Navigation::Allow);
  // Differs from the allowed address by its port only. The next line asks for an address that is
  // allowed in main, but from the splash window, where the rule does not admit it.
  EXPECT_EQ(core_.navigate(kMain, TopDocument, "http://localhost:8002/", false), Navigation::Refuse);
  EXPECT_EQ(core_.navigate(kSplash, TopDocument, "http://localhost:8001/", false), Navigation::Refuse);
  EXPECT_EQ(core_.navigate(kMain, NewWindow, "http://localhost:8002/", false), Navigation::Refuse);
  EXPECT_TRUE(transport_.opened.empty());
  // The click makes the difference: the refused navigations above had none and left `opened`
  // empty. The address also fits the https branch of the open pattern.
  EXPECT_EQ(core_.navigate(kMain, Action, "https://example.org/manual", true), Navigation::OpenOutside);
  EXPECT_EQ(transport_.opened, (std::vector<std::string>{"https://example.org/manual"}));
  trusted_ = false;
  EXPECT_EQ(core_.navigate(kMain, TopDocument, "http://localhost:8001/", false), Navigation::Refuse);
  EXPECT_EQ(core_.navigate(99, TopDocument, "quarvel://app/index.html", false), Navigation::Refuse);
}

TEST_F(BridgeCore, InvokeHandsTheCallToTheShellAndEncodesItsAnswer) {
  std::vector<Invocation> seen;
  on_command = [&](Invocation call) {
    const std::string command = call.command;
    // Strings are sent as raw text, not as JSON: the two UTF-8 bytes of the accented letter and
    // the line break arrive unescaped. Other values, null included, go out as JSON.
    if (command == "text") call.responder.resolve("caf\xC3\xA9\n");
    if (command == "json") call.responder.resolve(json{{"n", 1}});
    if (command == "none") call.responder.resolve(nullptr);
    if (command == "error") call.responder.reject("Failed to read file: x");
    // Moved only after the answer, because the responder is part of the call. Keeping it in `seen`
    // lets the test inspect label, page and arguments later.
    seen.push_back(std::move(call));
  };
  EXPECT_EQ(send(kMain, invoke("text")), "1tcaf\xC3\xA9\n");
  EXPECT_EQ(send(kMain, invoke("json")), R"(1j{"n":1})");
  EXPECT_EQ(send(kMain, invoke("none")), "1jnull");
  EXPECT_EQ(send(kMain, invoke("error")), "0tFailed to read file: x");
  EXPECT_EQ(send(kMain, {{"kind", "invoke"}, {"command", "text"}, {"args", {1, 2}}}), "1tcaf\xC3\xA9\n");
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].window_label, "main");
  EXPECT_EQ(seen[0].page_url, kServer);
  EXPECT_EQ(seen[0].args, json::object());
  EXPECT_EQ(seen[4].args, json::array({1, 2}));
}

// What a handler throws rejects its call alone; the bridge goes on.
TEST_F(BridgeCore, AnExceptionRejectsOnlyItsCall) {
  on_command = [](Invocation call) {
    // This command resolves and then falls through to the throw below. The first answer stands, so
    // the exception must not turn it into a rejection.
    if (call.command == "answered then threw") call.responder.resolve("kept");
    if (call.command == "bad_alloc") throw std::bad_alloc();
    if (call.command != "fine") throw std::runtime_error("broken");
    call.responder.resolve("ok");
  };
  EXPECT_EQ(send(kMain, invoke("bad_alloc")), "0tcommand bad_alloc failed: std::bad_alloc");
  EXPECT_EQ(send(kMain, invoke("answered then threw")), "1tkept");
  EXPECT_EQ(send(kMain, invoke("other")), "0tcommand other failed: broken");
  EXPECT_EQ(send(kMain, invoke("fine")), "1tok");
  // A request too deep for the serializer is refused before it reaches one.
  std::string deep = R"({"kind":"emit","event":"e","payload":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  // The payload nests 100,000 arrays against a limit of 1000. Serializing recurses once per level,
  // so without the limit such a payload could exhaust the stack.
  EXPECT_EQ(send_raw(kMain, kServer + "\n" + deep), "0tbridge request nested too deeply: more than 1000 levels");
  EXPECT_TRUE(transport_.scripts.empty());
}

TEST_F(BridgeCore, EventsGoToAdmittedListeningWindowsNamingTheSender) {
  open(3, "other", "http://localhost:8001/");  // not admitted outside main
  EXPECT_EQ(send(kMain, {{"kind", "emit"}, {"event", "ping"}, {"payload", {{"a", 1}}}}), "1jnull");
  std::vector<WindowId> reached;
  for (const auto& [window, script] : transport_.scripts) {
    reached.push_back(window);
    EXPECT_EQ(script, event_script("ping", {{"a", 1}}, "main", window == kMain ? "main" : "splashscreen"));
  }
  EXPECT_EQ(reached, (std::vector<WindowId>{kMain, kSplash}));

  transport_.scripts.clear();
  send(kMain, {{"kind", "emit"}, {"event", "ping"}, {"target", "splashscreen"}});
  ASSERT_EQ(transport_.scripts.size(), 1u);
  EXPECT_EQ(transport_.scripts[0].first, kSplash);
}

TEST_F(BridgeCore, BuiltinsAnswerAtOnceOrThroughTheDesktop) {
  auto builtin = [](const char* group, const char* op, json args = json::object()) {
    return json{{"kind", "builtin"}, {"group", group}, {"op", op}, {"args", std::move(args)}};
  };
  EXPECT_EQ(send(kMain, builtin("app", "getName")), "1tQuarvel");
  EXPECT_EQ(send(kMain, builtin("window", "close")), "0twindow.close not allowed");
  // The path fits no branch of the open pattern, so the call is refused at once and the transport
  // is never asked. Compare the mail address below: "mailto:lab" fits the first branch and
  // "@example.org" the trailing .+.
  EXPECT_EQ(send(kMain, builtin("shell", "open", {{"text", "/usr/bin/xterm"}})), "0tshell.open not allowed");

  EXPECT_EQ(send(kMain, builtin("dialog", "save", {{"defaultPath", "/tmp/a.txt"}})), std::nullopt);
  ASSERT_EQ(transport_.dialogs.size(), 1u);
  EXPECT_TRUE(transport_.dialogs[0].save);
  // The test acts as the desktop here: the chosen path settles the call that was left open two
  // steps before.
  transport_.later[0](allowed("/tmp/b.txt"));
  EXPECT_EQ(last_reply(), "1t/tmp/b.txt");

  EXPECT_EQ(send(kMain, builtin("shell", "open", {{"text", "mailto:lab@example.org"}})), std::nullopt);
  EXPECT_EQ(transport_.opened, (std::vector<std::string>{"mailto:lab@example.org"}));
  transport_.later[1](failed("Failed to open: no handler"));
  EXPECT_EQ(last_reply(), "0tFailed to open: no handler");
}

TEST_F(BridgeCore, FileCallsRunOffTheUiThreadAndAnswerOnIt) {
  std::vector<base::Job> queued;
  // Jobs are only collected, so the calls stay open until the test runs them on a thread of its
  // choice.
  file_work = [&queued](base::Job job) { queued.push_back(std::move(job)); };
  auto fs = [](const char* op, json args) {
    return json{{"kind", "builtin"}, {"group", "fs"}, {"op", op}, {"args", std::move(args)}};
  };
  const std::string path = ::testing::TempDir() + "quarvel-core-fs.txt";
  EXPECT_EQ(send(kMain, fs("writeTextFile", {{"path", path}, {"text", "kept"}})), std::nullopt);
  EXPECT_EQ(send(kMain, fs("readTextFile", {{"path", path}})), std::nullopt);
  ASSERT_EQ(queued.size(), 2u);

  // Run on a thread of their own, in order; the answers wait for the UI thread.
  std::thread([&] {
    // The order matters: the read finds "kept" only because the write queued before it has already
    // run.
    for (auto& job : queued) job();
  }).join();
  // The file work is finished by now, but its answers are only posted; delivering them on the
  // worker thread would break the core's UI thread rule.
  EXPECT_EQ(*replies_[0], std::nullopt);
  run_posted();
  EXPECT_EQ(*replies_[0], "1jnull");
  EXPECT_EQ(*replies_[1], "1tkept");

  // A read whose page was replaced meanwhile is not answered to the new page.
  queued.clear();
  send(kMain, fs("readTextFile", {{"path", path}}));
  // The page is replaced between the call and its file work. The job still runs and posts its
  // result, and the answer is dropped on the UI thread.
  core_.page_committed(kMain);
  std::thread([&] { queued[0](); }).join();
  run_posted();
  EXPECT_EQ(last_reply(), std::nullopt);
  std::remove(path.c_str());
}

// A text of about `size` bytes, none of it ASCII for long.
std::string large_text(size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += "a\xE2\x82\xAC\xC3\xA9";  // a€é
  // One repetition is 1 + 3 + 2 = 6 bytes. The loop may overshoot, so the text is cut back to
  // whole repetitions and never ends inside a character: for size 10 it grows to 12 and is cut to
  // 6. The result can be up to 5 bytes shorter than asked, which callers allow for with their
  // margin over kPartBytes.
  text.resize(size - size % 6);
  return text;
}

// The token and part count of a parked reply ("1p<token>:<size>:<part size>").
std::pair<std::string, size_t> ticket(const std::string& reply) {
  EXPECT_EQ(reply.substr(0, 2), "1p") << reply.substr(0, 200);
  size_t first = reply.find(':'), second = reply.rfind(':');
  if (first == std::string::npos || first == second) return {"", 0};
  size_t size = std::stoul(reply.substr(first + 1)), part = std::stoul(reply.substr(second + 1));
  EXPECT_EQ(part, kPartBytes);
  return {reply.substr(2, first - 2), (size + part - 1) / part};
}

json take(const std::string& token, size_t index) {
  return {{"kind", "take"}, {"token", token}, {"index", index}};
}

TEST_F(BridgeCore, LargeAnswersAreTakenInPartsOnceEach) {
  // An ASCII part, then parts whose characters straddle the part lines.
  const std::string text = std::string(kPartBytes, 'x') + large_text(kPartBytes + 2 * kEncodeBytes);
  on_command = [&](Invocation call) { call.responder.resolve(text); };
  auto [token, parts] = ticket(*send(kMain, invoke("big")));
  ASSERT_EQ(parts, 3u);

  // Taken in any order, each its share of the bytes: the ASCII one as it
  // is, the others as base64 (they may start or end inside a character).
  for (size_t index : {2, 0, 1}) {
    auto part = send(kMain, take(token, index));
    ASSERT_TRUE(part);
    ASSERT_EQ(part->substr(0, 2), index == 0 ? "1t" : "1b");
    std::string bytes = index == 0 ? part->substr(2) : base64_decode(part->substr(2)).value_or("?");
    EXPECT_EQ(bytes, text.substr(index * kPartBytes, kPartBytes)) << "part " << index;
  }

  // Gone once every part is taken.
  EXPECT_EQ(send(kMain, take(token, 0)), "0tthe answer is no longer available");
}

TEST_F(BridgeCore, PartsAreRefusedTwiceOutOfRangeToOthersAndAfterThePageGoes) {
  const std::string text = large_text(kPartBytes + 10);
  on_command = [&](Invocation call) { call.responder.resolve(text); };
  auto [token, parts] = ticket(*send(kMain, invoke("big")));
  ASSERT_EQ(parts, 2u);
  const std::string gone = "0tthe answer is no longer available";
  // With two parts the valid indexes are 0 and 1. This and the next two refusals must not use
  // anything up: part 0 can still be taken afterwards.
  EXPECT_EQ(send(kMain, take(token, 2)), gone);
  EXPECT_EQ(send(kMain, take("guess", 0)), gone);
  EXPECT_EQ(send(kSplash, take(token, 0)), gone);  // another window's page
  EXPECT_NE(send(kMain, take(token, 0)), gone);
  EXPECT_EQ(send(kMain, take(token, 0)), gone);  // asked twice
  // Part 1 has not been taken yet, so the refusal that follows comes from the page change alone.
  core_.page_committed(kMain);
  EXPECT_EQ(send(kMain, take(token, 1)), gone);

  // An error text is never parked, however long.
  on_command = [&](Invocation call) { call.responder.reject(text); };
  EXPECT_EQ(send(kMain, invoke("big"))->substr(0, 2), "0t");
}

// A page that leaves its large answers untaken holds no more than the limit:
// the call whose answer would pass it is refused, and what was taken, or
// went with its page, counts no more. One answer alone may be larger.
TEST_F(BridgeCore, APageHoldsABoundedSizeOfAnswersNotTaken) {
  size_t size = 0;
  on_command = [&](Invocation call) { call.responder.resolve(std::string(size, 'x')); };
  auto answered = [&](WindowId window, size_t bytes) {
    size = bytes;
    return *send(window, invoke("big"));
  };
  const std::string refused = "0tanswer not sent: this page would hold more than " +
                              std::to_string(kParkedLimit) + " bytes of answers not yet taken";
  auto [token, parts] = ticket(answered(kMain, 3 * kPartBytes - 1));
  EXPECT_EQ(answered(kMain, kPartBytes + 2), refused);  // a byte past the limit
  EXPECT_EQ(answered(kMain, kPartBytes).substr(0, 2), "1t");  // sent whole: not counted
  EXPECT_EQ(answered(kSplash, 3 * kPartBytes).substr(0, 2), "1p");  // another page's own
  ticket(answered(kMain, kPartBytes + 1));  // exactly at the limit
  EXPECT_EQ(answered(kMain, kPartBytes + 1), refused);

  for (size_t index = 0; index < parts; ++index) send(kMain, take(token, index));
  ticket(answered(kMain, 2 * kPartBytes));
  EXPECT_EQ(answered(kMain, 2 * kPartBytes), refused);

  core_.page_committed(kMain);
  ticket(answered(kMain, 5 * kPartBytes));
  EXPECT_EQ(answered(kMain, kPartBytes + 1), refused);
}

TEST_F(BridgeCore, LateAnswersAreDroppedAndNoCallStaysUnsettled) {
  std::vector<Responder> kept;
  // Only the responder is kept, which leaves each call open after the handler returns. Later calls
  // go to the back of the list, so kept.back() is the newest one.
  on_command = [&](Invocation call) { kept.push_back(std::move(call.responder)); };

  // Answered after the page was replaced, or after its window closed: dropped.
  send(kMain, invoke("slow"));
  core_.page_committed(kMain);
  kept.back().resolve("late");
  EXPECT_EQ(last_reply(), std::nullopt);
  send(kSplash, invoke("slow"));
  core_.window_closed(kSplash);
  kept.back().resolve("late");
  EXPECT_EQ(last_reply(), std::nullopt);

  // Answered from another thread: delivered on the UI thread, once.
  send(kMain, invoke("threaded"));
  std::thread([&] {
    kept.back().resolve("from the launcher");
    // The second answer is ignored; the reply slot would report a double delivery once the posted
    // work runs.
    kept.back().resolve("twice");
  }).join();
  EXPECT_EQ(last_reply(), std::nullopt);
  run_posted();
  EXPECT_EQ(last_reply(), "1tfrom the launcher");

  // Never answered: rejected once the last holder lets go, on any thread.
  send(kMain, invoke("forgotten"));
  // Destroying the last responder on the UI thread settles the call at once, with no posted work
  // to run. From another thread, as below, the rejection goes through the queue first.
  kept.pop_back();
  EXPECT_EQ(last_reply(), "0tthe call was not answered");
  send(kMain, invoke("forgotten elsewhere"));
  std::thread([&] { kept.pop_back(); }).join();
  run_posted();
  EXPECT_EQ(last_reply(), "0tthe call was not answered");
}

}  // namespace
}  // namespace quarvel::shell::bridge
