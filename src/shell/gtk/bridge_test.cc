// The page bridge on a real web view with pages from a real HTTP server on
// the loopback: who gets the bridge and the asset scheme, what each group
// answers, the file choosers, and that frames inside an admitted page cannot
// reach the channel. Needs a display; CTest runs it under xvfb-run.

#include <gtk/gtk.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/bridge/builtins.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_native.h"
#include "shell/runtime/runtime.h"

namespace quarvel::shell::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// What every probe page shares: report(name, results) posts to the server
// of the page's own origin, so that pages without a bridge can report too.
constexpr const char* kCommon = R"JS(
const settle = (p) => Promise.resolve().then(() => p).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
const report = (name, results) =>
  fetch('/report?name=' + name, { method: 'POST', body: JSON.stringify(results) });
const assetStatus = (url) => fetch(url).then((r) => r.status, () => 'refused');
// An asset URL as a page without the bridge would have to make it.
const handMade = (path) => 'asset://localhost/' + encodeURIComponent(path);
const channelHere = () => !!(window.webkit && window.webkit.messageHandlers &&
                             window.webkit.messageHandlers.quarvel);
)JS";

// The analysis server's page as the main window shows it.
constexpr const char* kMainPage = R"JS(
(async () => {
  const q = window.__QUARVEL__;
  const r = { hasBridge: !!q, channelInPageWorld: channelHere() };
  if (q) {
    r.echo = await settle(q.invoke('echo', { n: 1, s: 'x' }));
    r.unknown = await settle(q.invoke('nope'));
    r.name = await settle(q.app.getName());
    r.version = await settle(q.app.getVersion());
    r.shellVersion = await settle(q.app.getShellVersion());
    r.appHide = await settle(q.app.hide());
    r.text = await settle(q.fs.readTextFile(FILE));
    r.bytes = await settle(q.fs.readFile(FILE).then((b) => Array.from(b)));
    r.write = await settle(q.fs.writeFile(FILE + '.bin', new Uint8Array([0, 255, 10])));
    r.exists = await settle(q.fs.exists(FILE + '.bin'));
    r.windowClose = await settle(q.window.close());
    r.setFocus = await settle(q.window.setFocus());
    r.message = await settle(q.dialog.message('hi'));
    r.permission = await settle(q.notification.requestPermission());
    r.granted = await settle(q.notification.isPermissionGranted());
    r.notify = await settle(q.notification.sendNotification('x'));
    r.openProgram = await settle(q.shell.open('/usr/bin/xterm'));
    r.openShortTel = await settle(q.shell.open('tel:1'));
    r.execute = await settle(q.shell.execute('sh'));
    const heard = new Promise((resolve) => q.event.once('ping', resolve));
    await q.event.emit('ping', { a: 1 });
    const event = await heard;
    r.event = { payload: event.payload, from: event.windowLabel };
    r.big = await settle(q.invoke('big').then((t) => [t.length, t.split('\u20ac').length - 1,
                                                    t.charCodeAt(0), t.charCodeAt(t.length - 1)]));
    // Two at once, their parts taken side by side.
    r.twoBig = await settle(Promise.all([q.invoke('big'), q.invoke('big')]).then(
      (both) => both.map((t) => [t.length, t.split('\u20ac').length - 1])));
    r.medium = await settle(q.invoke('medium').then((t) => [t.length, t.split('\u20ac').length - 1,
                                                          t.charCodeAt(0), t.charCodeAt(t.length - 1)]));
  }
  r.webPermission = await settle(Notification.requestPermission());
  r.asset = await settle(fetch(q.asset.convertFileSrc(FILE)).then((x) => x.text()));
  r.assetCache = await fetch(q.asset.convertFileSrc(FILE)).then((x) => x.headers.get('cache-control'));
  r.assetMissing = await assetStatus(q.asset.convertFileSrc(FILE + '.missing'));
  r.assetFifo = await assetStatus(q.asset.convertFileSrc(FIFO));
  r.assetFolder = await assetStatus(q.asset.convertFileSrc(FIFO.slice(0, FIFO.lastIndexOf('/'))));
  r.assetHandMade = await assetStatus(handMade(FILE));
  r.frame = await new Promise((resolve) => {
    addEventListener('message', (e) => resolve(e.data));
    const frame = document.createElement('iframe');
    frame.src = 'http://127.0.0.1:' + location.port + '/frame.html';
    document.body.appendChild(frame);
  });
  await report('main', r);
  if (q) {
    const d = {};
    d.open = await settle(q.dialog.open({ multiple: true, defaultPath: FILE,
                                          filters: [{ name: 'Text', extensions: ['txt'] }] }));
    d.save = await settle(q.dialog.save({ defaultPath: FILE + '.saved' }));
    d.cancelled = await settle(q.dialog.open({ directory: true }));
    await report('dialogs', d);
  }
})();
)JS";

// A frame of another origin inside the admitted page.
constexpr const char* kFramePage = R"JS(
(async () => {
  const r = { hasBridge: typeof window.__QUARVEL__ !== 'undefined', channel: channelHere() };
  try { r.top = typeof top.__QUARVEL__; } catch (e) { r.top = 'blocked'; }
  try {
    top.document.dispatchEvent(new CustomEvent('quarvel:call', { detail: '1\n{}' }));
    r.forged = 'sent';
  } catch (e) { r.forged = 'blocked'; }
  r.asset = await assetStatus(handMade(FILE));
  parent.postMessage(r, '*');
})();
)JS";

// Any page that should get nothing.
constexpr const char* kPlainPage = R"JS(
(async () => {
  const r = { hasBridge: typeof window.__QUARVEL__ !== 'undefined', channel: channelHere() };
  r.asset = await assetStatus(handMade(FILE));
  await report(new URLSearchParams(location.search).get('name'), r);
})();
)JS";

class ProbeServer {
 public:
  ProbeServer(const std::string& file, const std::string& fifo) {
    auto page = [file, fifo](const char* body) {
      return std::string("<!doctype html><html><body><script>const FILE = ") + json(file).dump() +
             ", FIFO = " + json(fifo).dump() + ";" + kCommon + body + "</script></body></html>";
    };
    server_.Get("/page.html", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(kMainPage), "text/html; charset=utf-8");
    });
    server_.Get("/frame.html", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(kFramePage), "text/html; charset=utf-8");
    });
    server_.Get("/plain.html", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(kPlainPage), "text/html; charset=utf-8");
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        reports_[req.get_param_value("name")] = json::parse(req.body, nullptr, false);
      }
      changed_.notify_all();
      res.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ProbeServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  bool has(const std::string& name) {
    std::lock_guard lock(mutex_);
    return reports_.count(name) > 0;
  }

  json wait(const std::string& name, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return reports_.count(name) > 0; });
    return reports_.count(name) ? reports_[name] : json();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, json> reports_;
};

constexpr std::string_view kBlank = "<html><body></body></html>";

std::string navigate(const std::string& url) {
  return "if (location.protocol === 'quarvel:' && document.readyState === 'complete') location.href = " +
         json(url).dump();
}

Settings probe_settings(int port) {
  Settings settings;
  settings.product_name = "Quarvel";
  settings.version = "1.0.0";
  settings.identifier = "com.quarvel.bridge-test";
  settings.content_policy = "default-src 'self'";
  settings.pages = {{"/blank.html", kBlank, {}}};
  settings.remote_access = {{"http", "localhost", port}, "main"};
  settings.open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  WindowDescription main;
  main.label = "main";
  main.page = "blank.html";
  main.width = 400;
  main.height = 300;
  settings.windows.push_back(main);
  return settings;
}

// The widgets of the open window with that label (UI thread).
NativeWindow* widgets(App& app, const std::string& label) {
  auto& shell = dynamic_cast<runtime::Runtime&>(app);
  auto id = shell.window_id(label);
  return id ? static_cast<GtkNative&>(shell.native()).find(*id) : nullptr;
}

// Runs `work` on the UI thread and waits for its result.
template <class T>
T on_ui(App& app, std::function<T()> work) {
  std::promise<T> result;
  app.post([&] { result.set_value(work()); });
  return result.get_future().get();
}

struct Refusals {
  std::mutex mutex;
  std::map<std::string, std::string> failed;  // window label -> URI that failed
};

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* entry = static_cast<std::pair<Refusals*, std::string>*>(data);
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    std::lock_guard lock(entry->first->mutex);
    entry->first->failed[entry->second] = uri;
  }
  return FALSE;
}

// Sends each window (by label) to a URL its rule refuses, waits until each
// navigation has failed on the policy, and answers the page each window
// shows afterwards.
std::map<std::string, std::string> refuse_navigations(App& app,
                                                      const std::map<std::string, std::string>& urls) {
  Refusals refusals;
  std::vector<std::pair<WebKitWebView*, gulong>> handlers;
  on_ui<bool>(app, [&] {
    for (const auto& [label, url] : urls) {
      NativeWindow* record = widgets(app, label);
      auto* entry = new std::pair<Refusals*, std::string>(&refusals, label);
      handlers.emplace_back(record->view, g_signal_connect_data(
          record->view, "load-failed", G_CALLBACK(on_load_failed), entry,
          [](gpointer data, GClosure*) { delete static_cast<std::pair<Refusals*, std::string>*>(data); },
          GConnectFlags(0)));
      webkit_web_view_evaluate_javascript(record->view, ("location.href = " + json(url).dump()).c_str(), -1,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
  });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(refusals.mutex);
      if (refusals.failed.size() == urls.size()) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  return on_ui<std::map<std::string, std::string>>(app, [&] {
    std::map<std::string, std::string> shown;
    for (auto& [view, handler] : handlers) g_signal_handler_disconnect(view, handler);
    std::lock_guard lock(refusals.mutex);
    for (const auto& [label, url] : urls) {
      if (!refusals.failed.count(label)) continue;  // not refused: nothing to show
      NativeWindow* record = widgets(app, label);
      shown[label] = webkit_web_view_get_uri(record->view);
    }
    return shown;
  });
}

std::vector<GtkFileChooser*> open_file_choosers() {
  GList* windows = gtk_window_list_toplevels();
  std::vector<GtkFileChooser*> found;
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found.push_back(GTK_FILE_CHOOSER(item->data));
    }
  }
  g_list_free(windows);
  return found;
}

// Waits for a visible file chooser that `ready` accepts (it has taken its
// default path), answers it with `response` and waits for it to go. A
// chooser still loading its folder can drop an answer, as a busy one drops
// a click: the answer is given again, as a user would click again.
bool answer_chooser(App& app, int response, std::function<bool(GtkFileChooser*)> ready) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  gpointer answered = nullptr;  // weak: cleared when the chooser is gone
  auto answered_at = std::chrono::steady_clock::now();
  bool was_answered = false, gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    bool done = on_ui<bool>(app, [&] {
      if (was_answered) {
        if (!answered || !gtk_widget_get_visible(GTK_WIDGET(answered))) return true;
        if (std::chrono::steady_clock::now() - answered_at >= 2s) {
          answered_at = std::chrono::steady_clock::now();
          gtk_dialog_response(GTK_DIALOG(answered), response);
        }
        return false;
      }
      for (GtkFileChooser* chooser : open_file_choosers()) {
        if (!ready(chooser)) continue;
        answered = chooser;
        g_object_add_weak_pointer(G_OBJECT(chooser), &answered);
        was_answered = true;
        answered_at = std::chrono::steady_clock::now();
        gtk_dialog_response(GTK_DIALOG(chooser), response);
        return false;
      }
      return false;
    });
    gone = done;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  on_ui<bool>(app, [&] {
    if (answered) g_object_remove_weak_pointer(G_OBJECT(answered), &answered);
    return true;
  });
  return gone;
}

bool has_filename(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  g_free(name);
  return name != nullptr;
}

TEST(PageBridge, AdmittedPagesOnlyAndEachGroupAsAllowed) {
  fs::path dir = fs::temp_directory_path() / ("quarvel-bridge-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "notes é.txt").string();
  std::ofstream(file, std::ios::binary) << "caf\xC3\xA9\n";
  // Nobody ever writes to it: opening it for reading would wait forever.
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ProbeServer server(file, fifo);
  const std::string base = "http://localhost:" + std::to_string(server.port());
  const std::string remote = "http://127.0.0.1:" + std::to_string(server.port());

  auto backend = make_backend(0, nullptr);
  App* app = nullptr;
  Handlers handlers;
  handlers.remote_trusted = [](App&) { return true; };
  handlers.setup = [&](App& a) -> Result<void> {
    app = &a;
    WindowDescription splash;
    splash.label = "splashscreen";
    splash.page = "blank.html";
    splash.width = 200;
    splash.height = 100;
    auto made = a.create_window(splash);
    if (!made) return Error{made.error()};
    return {};
  };
  // Large enough to cross in parts, whose bounds fall inside characters;
  // a byte order mark at the start is a character of the text like any other.
  std::string big = "\xEF\xBB\xBFx";
  for (int i = 0; i < 3000000; ++i) big += "\xE2\x82\xAC";
  big += std::string("\0", 1);
  // Sent whole, but as base64: long, and not ASCII.
  std::string medium = "\xEF\xBB\xBF";
  for (int i = 0; i < 40000; ++i) medium += "\xE2\x82\xAC";
  medium += "\xC3\xA9";
  handlers.on_command = [&](App&, Invocation call) {
    if (call.command == "echo") return call.responder.resolve(call.args);
    if (call.command == "big") return call.responder.resolve(big);
    if (call.command == "medium") return call.responder.resolve(medium);
    call.responder.reject("command " + call.command + " not found");
  };
  ASSERT_TRUE(backend->build(std::move(handlers), probe_settings(server.port())).ok());

  json main, dialogs;
  std::map<std::string, std::string> refused_uri;  // by window, once the navigation was refused
  bool open_answered = false, save_answered = false, cancel_answered = false;
  std::thread driver([&] {
    // Until the window's first page has loaded and takes the navigation.
    for (int i = 0; i < 100 && !server.has("main"); ++i) {
      app->window("main")->eval(navigate(base + "/page.html"));
      std::this_thread::sleep_for(200ms);
    }
    main = server.wait("main");
    open_answered = answer_chooser(*app, GTK_RESPONSE_ACCEPT, has_filename);
    save_answered = answer_chooser(*app, GTK_RESPONSE_ACCEPT, [](GtkFileChooser* chooser) {
      if (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SAVE) return false;
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      bool ready = name && std::string(name) == "notes é.txt.saved";
      g_free(name);
      return ready;
    });
    cancel_answered = answer_chooser(*app, GTK_RESPONSE_CANCEL, [](GtkFileChooser* chooser) {
      return gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    });
    dialogs = server.wait("dialogs");
    // The server's page in another window, another origin in the main
    // window: both refused, the windows keep their pages.
    refused_uri = refuse_navigations(*app, {{"splashscreen", base + "/plain.html?name=splash"},
                                            {"main", remote + "/plain.html?name=remote"}});
    if (auto w = app->window("splashscreen")) w->close();
    if (auto w = app->window("main")) w->close();
  });
  EXPECT_EQ(backend->run(), 0);
  driver.join();

  ASSERT_FALSE(main.is_null()) << "the main page never reported";
  // The bridge reaches the page on a port other than the default: the
  // injection patterns match the host on any port.
  EXPECT_EQ(main["hasBridge"], true);
  EXPECT_EQ(main["channelInPageWorld"], false);
  EXPECT_EQ(main["echo"], json({{"ok", {{"n", 1}, {"s", "x"}}}}));
  EXPECT_EQ(main["unknown"], json({{"err", "command nope not found"}}));
  EXPECT_EQ(main["name"], json({{"ok", "Quarvel"}}));
  EXPECT_EQ(main["version"], json({{"ok", "1.0.0"}}));
  EXPECT_EQ(main["shellVersion"], json({{"ok", bridge::kShellVersion}}));
  EXPECT_EQ(main["appHide"], json({{"err", "app.hide not allowed"}}));
  EXPECT_EQ(main["text"], json({{"ok", "caf\xC3\xA9\n"}}));
  EXPECT_EQ(main["bytes"], json({{"ok", {99, 97, 102, 195, 169, 10}}}));
  EXPECT_EQ(main["write"], json({{"ok", nullptr}}));
  EXPECT_EQ(main["exists"], json({{"ok", true}}));
  EXPECT_EQ(main["windowClose"], json({{"err", "window.close not allowed"}}));
  EXPECT_EQ(main["setFocus"], json({{"err", "window.setFocus not allowed"}}));
  EXPECT_EQ(main["message"], json({{"err", "dialog.message not allowed"}}));
  EXPECT_EQ(main["permission"], json({{"ok", "denied"}}));
  EXPECT_EQ(main["granted"], json({{"ok", false}}));
  EXPECT_EQ(main["notify"], json({{"err", "notification.sendNotification not allowed"}}));
  EXPECT_EQ(main["openProgram"], json({{"err", "shell.open not allowed"}}));
  EXPECT_EQ(main["openShortTel"], json({{"err", "shell.open not allowed"}}));
  EXPECT_EQ(main["execute"], json({{"err", "shell.execute not allowed"}}));
  EXPECT_EQ(main["event"], json({{"payload", {{"a", 1}}}, {"from", "main"}}));
  // A text with a NUL and multi-byte characters arrives whole.
  EXPECT_EQ(main["big"], json({{"ok", {3000003, 3000000, 0xFEFF, 0}}}));
  EXPECT_EQ(main["twoBig"], json({{"ok", {{3000003, 3000000}, {3000003, 3000000}}}}));
  EXPECT_EQ(main["medium"], json({{"ok", {40002, 40000, 0xFEFF, 0xE9}}}));
  EXPECT_EQ(main["webPermission"], json({{"ok", "denied"}}));
  EXPECT_EQ(main["asset"], json({{"ok", "caf\xC3\xA9\n"}}));
  EXPECT_EQ(main["assetCache"], "no-store");
  EXPECT_EQ(main["assetMissing"], 404);
  // Answered at once: neither opened (a FIFO would hold the answer forever).
  EXPECT_EQ(main["assetFifo"], 404);
  EXPECT_EQ(main["assetFolder"], 404);
  // Without the window's key, even the admitted page is refused.
  EXPECT_EQ(main["assetHandMade"], "refused");
  std::ifstream written(file + ".bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), std::string("\0\xFF\n", 3));

  // A frame of another origin inside the admitted page: no bridge, no
  // channel, no way into the top document, no assets.
  EXPECT_EQ(main["frame"]["hasBridge"], false);
  EXPECT_EQ(main["frame"]["channel"], false);
  EXPECT_EQ(main["frame"]["top"], "blocked");
  EXPECT_EQ(main["frame"]["forged"], "blocked");
  EXPECT_EQ(main["frame"]["asset"], "refused");

  EXPECT_TRUE(open_answered);
  EXPECT_TRUE(save_answered);
  EXPECT_TRUE(cancel_answered);
  EXPECT_EQ(dialogs["open"], json({{"ok", {file}}}));
  EXPECT_EQ(dialogs["save"], json({{"ok", file + ".saved"}}));
  EXPECT_EQ(dialogs["cancelled"], json({{"ok", nullptr}}));

  // The server's page in another window, another host in the main window.
  EXPECT_EQ(refused_uri["splashscreen"], "quarvel://app/blank.html");
  EXPECT_EQ(refused_uri["main"], base + "/page.html");
  EXPECT_FALSE(server.has("splash"));
  EXPECT_FALSE(server.has("remote"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quarvel::shell::gtk
