// Page-bridge figures, each beside a baseline that does the least the same
// job needs. One measurement per process, so that peak memory is its own.
//
//   bridge_bench roundtrip-shell CALLS   get_app_language through the shell's bridge
//   bridge_bench roundtrip-bare CALLS    a bare WebKit script message with reply, plus
//                                        one load_config, in a minimal web view
//   bridge_bench read-shell PATH REPEAT [BATCH]  read_text_file through the shell's bridge
//   bridge_bench read-plain PATH REPEAT [BATCH]  read the file, serialise it to a JSON string
//   bridge_bench burst-shell CALLS       CALLS get_app_language calls made at once,
//                                        until every one has settled
//   bridge_bench burst-bare CALLS        as many bare script messages with reply at once
//   bridge_bench listeners-shell COUNT   COUNT listeners of one event, then one emit
//                                        through the shell that reaches them all
//   bridge_bench listeners-bare COUNT    COUNT handlers in a table of the page, all
//                                        called once by the page
//
// A read's time is the mean of a batch of BATCH reads (default 1), so that
// reads shorter than the page's coarse clock are timed too; REPEAT batches.
//
// Pages come from a loopback server on http://localhost:<any port>. The page
// times batches of calls (its clock is coarse) and posts its figures back.
// Prints one JSON line: the figures and the peak resident memory (KiB) of
// this process and of its web process.

#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/handler.h"
#include "prefs/config.h"
#include "shell/gtk/gtk_backend.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Page scripts. CALL(args) makes one call and resolves with its answer.
constexpr const char* kRoundTrip = R"JS(
(async () => {
  await new Promise((r) => setTimeout(r, 200));
  const batch = 10, samples = [];
  for (let i = 0; i < 100; i++) await CALL();  // warm-up
  const start = performance.now();
  for (let done = 0; done < CALLS; done += batch) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) await CALL();
    samples.push((performance.now() - t0) / batch);
  }
  const total = performance.now() - start;
  samples.sort((a, b) => a - b);
  const p99 = samples[Math.min(samples.length - 1, Math.floor(samples.length * 0.99))];
  await fetch('/report', { method: 'POST', body: JSON.stringify({ mean_ms: total / CALLS, p99_ms: p99 }) });
})();
)JS";

constexpr const char* kRead = R"JS(
(async () => {
  await new Promise((r) => setTimeout(r, 200));
  const times = [];
  let length = 0;
  for (let i = 0; i < REPEAT; i++) {
    const t0 = performance.now();
    for (let j = 0; j < BATCH; j++) length = (await CALL()).length;
    times.push((performance.now() - t0) / BATCH);
  }
  times.sort((a, b) => a - b);
  await fetch('/report', { method: 'POST', body: JSON.stringify({ median_ms: times[times.length >> 1], length }) });
})();
)JS";

// Every call made before any answer: the page's side of the bridge and the
// shell's queue hold them all at once.
constexpr const char* kBurst = R"JS(
(async () => {
  await new Promise((r) => setTimeout(r, 200));
  for (let i = 0; i < 100; i++) await CALL();  // warm-up
  const t0 = performance.now();
  const calls = [];
  for (let i = 0; i < CALLS; i++) calls.push(CALL());
  const sent_ms = performance.now() - t0;
  const settled = await Promise.allSettled(calls);
  const total_ms = performance.now() - t0;
  const fulfilled = settled.filter((s) => s.status === 'fulfilled').length;
  await fetch('/report', { method: 'POST', body: JSON.stringify({ total_ms, sent_ms, settled: settled.length, fulfilled }) });
})();
)JS";

// LISTEN(handler) adds COUNT listeners that each call `handler`, EMIT()
// sends the one event.
constexpr const char* kListeners = R"JS(
(async () => {
  await new Promise((r) => setTimeout(r, 200));
  let calls = 0, done;
  const all = new Promise((resolve) => { done = resolve; });
  const handler = () => { if (++calls === COUNT) done(performance.now()); };
  const t0 = performance.now();
  await LISTEN(handler);
  const registered_ms = performance.now() - t0;
  const t1 = performance.now();
  EMIT();
  const dispatch_ms = (await all) - t1;
  await fetch('/report', { method: 'POST', body: JSON.stringify({ registered_ms, dispatch_ms, calls }) });
})();
)JS";

class PageServer {
 public:
  explicit PageServer(std::string page) {
    server_.Get("/bench.html", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><html><body><script>" + page + "</script></body></html>",
                      "text/html; charset=utf-8");
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        report_ = json::parse(req.body, nullptr, false);
      }
      done_.notify_all();
      res.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://localhost:" + std::to_string(port_) + "/bench.html"; }
  int port() const { return port_; }
  json wait() {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, std::chrono::minutes(5), [&] { return !report_.is_null(); });
    return report_;
  }
  bool has_report() {
    std::lock_guard lock(mutex_);
    return !report_.is_null();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  json report_;
};

long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The web process that renders our pages: our child named WebKitWebProcess.
long web_process_peak_kib() {
  long peak = -1;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid()) peak = std::max(peak, peak_kib(std::stoi(name)));
  }
  return peak;
}

// `script` after the page's functions (name, JavaScript) and its constants.
std::string with_constants(const char* script, const std::vector<std::pair<std::string, std::string>>& functions,
                           const json& constants) {
  std::string head;
  for (const auto& [name, code] : functions) head += "const " + name + " = " + code + ";\n";
  for (auto& [name, value] : constants.items()) head += "const " + name + " = " + value.dump() + ";\n";
  return head + script;
}

// The shell's own backend and command handler, as the product wires them.
json run_shell(const std::string& script) {
  PageServer server(script);
  auto backend = quarvel::shell::gtk::make_backend(0, nullptr);
  quarvel::shell::App* app = nullptr;
  quarvel::shell::Handlers handlers;
  handlers.on_command = quarvel::commands::handle_command;
  handlers.remote_trusted = [](quarvel::shell::App&) { return true; };
  handlers.setup = [&](quarvel::shell::App& a) -> quarvel::Result<void> {
    app = &a;
    return {};
  };
  quarvel::shell::Settings settings;
  settings.product_name = "Quarvel";
  settings.version = "1.0.0";
  settings.identifier = "com.quarvel.bridge-bench";
  settings.content_policy = "default-src 'self'";
  static constexpr std::string_view kBlank = "<html><body></body></html>";
  settings.pages = {{"/blank.html", kBlank, {}}};
  settings.remote_access = {{"http", "localhost", server.port()}, "main"};
  quarvel::shell::WindowDescription main;
  main.label = "main";
  main.page = "blank.html";
  settings.windows.push_back(main);
  if (!backend->build(std::move(handlers), settings)) return nullptr;
  json report;
  std::thread driver([&] {
    std::string go = "if (location.protocol === 'quarvel:' && document.readyState === 'complete') "
                     "location.href = " + json(server.url()).dump();
    for (int i = 0; i < 100 && !server.has_report(); ++i) {
      if (auto w = app->window("main")) w->eval(go);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    report = server.wait();
    report["web_process_peak_kib"] = web_process_peak_kib();
    if (auto w = app->window("main")) w->close();
  });
  backend->run();
  driver.join();
  return report;
}

// A minimal web view whose one message handler answers each message after
// one load_config: the least a bridge call to get_app_language must do.
json run_bare(const std::string& script) {
  PageServer server(script);
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                     std::string language = quarvel::prefs::load_config().language;
                     JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), language.c_str());
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), server.url().c_str());
  json report;
  std::thread waiter([&] {
    report = server.wait();
    report["web_process_peak_kib"] = web_process_peak_kib();
    g_idle_add(+[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  gtk_main();
  waiter.join();
  return report;
}

// Reading the file and serialising it as a JSON string, as plainly as C++ can.
json run_plain(const std::string& path, int repeat, int batch) {
  std::vector<double> times;
  size_t length = 0;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    for (int j = 0; j < batch; ++j) {
      std::ifstream in(path, std::ios::binary);
      std::string text(fs::file_size(path), '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      std::string serialised = json(std::move(text)).dump();
      length = serialised.size() - 2;
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                    batch);
  }
  std::sort(times.begin(), times.end());
  return {{"median_ms", times[times.size() / 2]}, {"length", length}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bridge_bench MODE ARG [REPEAT]\n";
    return 2;
  }
  std::string mode = argv[1];
  json report;
  const std::string shell_call = "() => window.__QUARVEL__.invoke('get_app_language')";
  const std::string bare_call = "() => window.webkit.messageHandlers.bare.postMessage('')";
  // Each listener a function of its own, as a page's would be.
  const std::string shell_listen =
      "(h) => Promise.all(Array.from({ length: COUNT }, () => window.__QUARVEL__.event.listen('bench', () => h())))";
  // An EventTarget looks for a listener already there at every add, so a
  // million take minutes: the page's own table instead.
  const std::string bare_listen =
      "(h) => { window.table = new Map(); for (let i = 0; i < COUNT; i++) table.set(i, () => h()); }";
  if (mode == "roundtrip-shell" || mode == "burst-shell") {
    report = run_shell(with_constants(mode == "burst-shell" ? kBurst : kRoundTrip, {{"CALL", shell_call}},
                                      {{"CALLS", std::stoi(argv[2])}}));
  } else if (mode == "roundtrip-bare" || mode == "burst-bare") {
    report = run_bare(with_constants(mode == "burst-bare" ? kBurst : kRoundTrip, {{"CALL", bare_call}},
                                     {{"CALLS", std::stoi(argv[2])}}));
  } else if (mode == "listeners-shell") {
    report = run_shell(with_constants(
        kListeners, {{"LISTEN", shell_listen}, {"EMIT", "() => window.__QUARVEL__.event.emit('bench', { n: 1 })"}},
        {{"COUNT", std::stoi(argv[2])}}));
  } else if (mode == "listeners-bare") {
    report = run_bare(with_constants(kListeners,
                                     {{"LISTEN", bare_listen}, {"EMIT", "() => { for (const f of Array.from(table.values())) f(); }"}},
                                     {{"COUNT", std::stoi(argv[2])}}));
  } else if (mode == "read-shell" && argc > 3) {
    report = run_shell(with_constants(kRead, {{"CALL", "() => window.__QUARVEL__.invoke('read_text_file', { path: PATH })"}},
                                      {{"PATH", argv[2]}, {"REPEAT", std::stoi(argv[3])},
                                       {"BATCH", argc > 4 ? std::stoi(argv[4]) : 1}}));
  } else if (mode == "read-plain" && argc > 3) {
    report = run_plain(argv[2], std::stoi(argv[3]), argc > 4 ? std::stoi(argv[4]) : 1);
  } else {
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
  }
  report["peak_kib"] = peak_kib(getpid());
  // The commands' own lines went to standard output too; ours is the last.
  std::cout << "RESULT " << report.dump() << std::endl;
  return report.is_null() ? 1 : 0;
}
