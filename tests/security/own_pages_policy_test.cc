// The shell's own pages under the content policy compiled into the shell:
// a script added to the page, a script from another origin and inline event
// handlers do not run, and each is reported as a policy violation.

#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/settings.h"
#include "app/setup.h"
#include "shell/gtk/gtk_backend.h"

namespace quarvel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Run in the page once it has loaded (the web view runs it outside the
// policy, as the shell's own scripts run); what it adds to the page is not.
std::string probe(const std::string& external) {
  return R"JS(
(() => {
  if (window.__probing || document.readyState !== 'complete' || !window.__QUARVEL__) return;
  window.__probing = true;
  window.__hits = [];
  const violations = [];
  document.addEventListener('securitypolicyviolation',
      (e) => violations.push({directive: e.effectiveDirective, blocked: e.blockedURI}));
  const inline = document.createElement('script');
  inline.textContent = 'window.__hits.push("inline script")';
  document.body.appendChild(inline);
  const external = document.createElement('script');
  external.src = )JS" + json(external).dump() + R"JS(;
  document.body.appendChild(external);
  const image = document.createElement('img');
  image.setAttribute('onerror', 'window.__hits.push("onerror handler")');
  image.src = 'data:,';
  document.body.appendChild(image);
  const button = document.createElement('button');
  button.setAttribute('onclick', 'window.__hits.push("onclick handler")');
  document.body.appendChild(button);
  button.click();
  setTimeout(() => window.__QUARVEL__.invoke('report', {hits: window.__hits, violations}), 1500);
})()
)JS";
}

TEST(OwnPagesPolicy, AddedExternalAndHandlerScriptsAreBlocked) {
  httplib::Server scripts;
  std::atomic<int> script_requests{0};
  scripts.Get("/evil.js", [&](const httplib::Request&, httplib::Response& res) {
    ++script_requests;
    res.set_content("window.__hits.push('external script')", "text/javascript");
  });
  int port = scripts.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { scripts.listen_after_bind(); });
  const std::string external = "http://127.0.0.1:" + std::to_string(port) + "/evil.js";

  shell::Settings settings = app::shell_settings();
  auto backend = shell::gtk::make_backend(0, nullptr);
  shell::App* app = nullptr;
  std::mutex mutex;
  std::map<std::string, json> reports;  // page URL -> report
  shell::Handlers handlers;
  handlers.setup = [&](shell::App& a) -> Result<void> {
    app = &a;
    auto splash = a.create_window(app::splash_window_description());
    if (!splash) return Error{splash.error()};
    return {};
  };
  handlers.on_command = [&](shell::App&, shell::Invocation call) {
    if (call.command == "report") {
      std::lock_guard lock(mutex);
      reports[call.page_url] = call.args;
    }
    call.responder.resolve(nullptr);
  };
  ASSERT_TRUE(backend->build(std::move(handlers), settings).ok());

  std::thread prober([&] {
    for (int i = 0; i < 150; ++i) {
      {
        std::lock_guard lock(mutex);
        if (reports.size() == 2) break;
      }
      for (const char* label : {"main", "splashscreen"}) {
        if (auto window = app->window(label)) window->eval(probe(external));
      }
      std::this_thread::sleep_for(200ms);
    }
    for (const char* label : {"main", "splashscreen"}) {
      if (auto window = app->window(label)) window->close();
    }
  });
  EXPECT_EQ(backend->run(), 0);
  prober.join();
  scripts.stop();
  serving.join();

  EXPECT_EQ(script_requests, 0);
  // The splash page carries the digest of its own script, so nothing else
  // inline runs. The placeholder page has no inline script and no digest:
  // there the compiled policy's 'unsafe-inline' stays in force, and only
  // the script from elsewhere is checked.
  struct Case {
    std::string page;
    int violations;
  } cases[] = {{"quarvel://app/splash.html", 4}, {"quarvel://app/index.html", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_EQ(reports.count(c.page), 1u) << "the page never reported";
    const json& report = reports[c.page];
    const json& hits = report["hits"];
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "external script"), 0) << hits;
    if (c.violations == 4) {
      EXPECT_EQ(hits, json::array()) << hits;
    }
    int external_blocked = 0;
    for (const json& v : report["violations"]) {
      EXPECT_EQ(v["directive"].get<std::string>().rfind("script-src", 0), 0u) << v;
      if (v["blocked"] == external) ++external_blocked;
    }
    EXPECT_EQ(external_blocked, 1) << report;
    EXPECT_EQ(report["violations"].size(), static_cast<size_t>(c.violations)) << report;
  }
}

}  // namespace
}  // namespace quarvel
