// The GTK backend with a real WebKit web view: embedded pages under their
// content policy, the page bridge, and work posted from other threads.
// Needs a display; CTest runs it under xvfb-run.

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "embed/script_digest.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_native.h"
#include "shell/runtime/runtime.h"

namespace quarvel::shell::gtk {
namespace {

using nlohmann::json;

// The widgets of the open window with that label (UI thread).
NativeWindow* widgets(App& app, const std::string& label) {
  auto& shell = dynamic_cast<runtime::Runtime&>(app);
  auto id = shell.window_id(label);
  return id ? static_cast<GtkNative&>(shell.native()).find(*id) : nullptr;
}

constexpr const char* kScript = "window.__ran = true;";

// A page whose inline script, nonce'd style block, style block without nonce
// and inline event handler each leave a trace the test can read.
std::string page_markup() {
  return std::string(
             "<html><head>"
             "<style nonce=\"__QUARVEL_STYLE_NONCE__\">body { color: rgb(1, 2, 3); }</style>"
             "<style>body { background-color: rgb(4, 5, 6); }</style>"
             "</head><body><img src=\"data:,\" onerror=\"window.__handler = true\">"
             "<script>") +
         kScript + "</script></body></html>";
}

// Reports, once the page has loaded, which of its parts ran or applied.
constexpr const char* kProbe =
    "(document.readyState === 'complete' ? Promise.resolve() : "
    "new Promise((r) => addEventListener('load', r))).then(() => window.__QUARVEL__.invoke('report', {"
    " ran: window.__ran === true, handler: window.__handler === true,"
    " color: getComputedStyle(document.body).color,"
    " background: getComputedStyle(document.body).backgroundColor }))";

class GtkBackendTest : public ::testing::Test {
 protected:
  Settings settings_for(std::vector<std::string> hashes) {
    markup_ = page_markup();
    Settings settings;
    settings.product_name = "Quarvel";
    settings.version = "1.0.0";
    settings.identifier = "com.quarvel.backend-test";
    settings.content_policy =
        "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
        "style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    settings.pages = {{"/page.html", markup_, std::move(hashes)}};
    settings.remote_access = {{"http", "localhost", 8001}, "main"};
    WindowDescription window;
    window.label = "main";
    window.page = "page.html";
    window.width = 320;
    window.height = 240;
    settings.windows.push_back(window);
    return settings;
  }

  // Runs the shell until the page reports (or 20 s pass), probing it from
  // the UI thread until the embedded page is the one answering.
  json run_until_report(Settings settings) {
    auto backend = make_backend(0, nullptr);
    json report;
    std::atomic<bool> done{false};
    App* app = nullptr;
    Handlers handlers;
    handlers.setup = [&](App& a) -> Result<void> {
      app = &a;
      return {};
    };
    handlers.on_command = [&](App& a, Invocation call) {
      if (call.command == "report" && call.page_url == "quarvel://app/page.html") {
        report = call.args;
        done = true;
        a.window("main")->close();
      }
      call.responder.resolve(nullptr);
    };
    auto built = backend->build(std::move(handlers), settings);
    EXPECT_TRUE(built.ok()) << built.error();
    if (!built) return report;
    std::thread prober([&] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done && std::chrono::steady_clock::now() < deadline) {
        if (auto main = app->window("main")) main->eval(kProbe);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (auto main = app->window("main")) main->close();
    });
    EXPECT_EQ(backend->run(), 0);
    prober.join();
    return report;
  }

  // Runs the shell on a page made of `script` until the page reports (or
  // 20 s pass: what was lost leaves the page silent); `setup` runs in the
  // setup hook.
  json run_page_until_report(const std::string& script, std::function<void(App&)> setup) {
    Settings settings = settings_for({});
    std::string page = "<html><body><script>" + script + "</script></body></html>";
    settings.pages = {{"/page.html", page, {tools::script_digest(script)}}};
    auto backend = make_backend(0, nullptr);
    json report;
    App* app = nullptr;
    Handlers handlers;
    handlers.setup = [&](App& a) -> Result<void> {
      app = &a;
      setup(a);
      return {};
    };
    handlers.on_command = [&](App& a, Invocation call) {
      report = call.args;
      call.responder.resolve(nullptr);
      a.window("main")->close();
    };
    EXPECT_TRUE(backend->build(std::move(handlers), settings).ok());
    if (!app) return report;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (auto main = app->window("main")) main->close();
    });
    EXPECT_EQ(backend->run(), 0);
    done = true;
    watchdog.join();
    return report;
  }

  std::string markup_;
};

TEST_F(GtkBackendTest, CompiledScriptRunsUnderThePolicy) {
  json report = run_until_report(settings_for({tools::script_digest(kScript)}));
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["ran"], true);
  // The nonce'd style block applies; one without the nonce does not, and
  // inline event handlers stay blocked.
  EXPECT_EQ(report["color"], "rgb(1, 2, 3)");
  EXPECT_NE(report["background"], "rgb(4, 5, 6)");
  EXPECT_EQ(report["handler"], false);
}

TEST_F(GtkBackendTest, ScriptThatDiffersFromTheCompiledOneIsBlocked) {
  json report = run_until_report(settings_for({tools::script_digest("window.__ran = false;")}));
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["ran"], false);
  EXPECT_EQ(report["color"], "rgb(1, 2, 3)");
}

TEST_F(GtkBackendTest, WorkPostedFromAnotherThreadRunsInOrderAndStopsWithTheWindow) {
  auto backend = make_backend(0, nullptr);
  App* app = nullptr;
  Handlers handlers;
  handlers.setup = [&](App& a) -> Result<void> {
    app = &a;
    return {};
  };
  Settings settings = settings_for({});
  settings.windows[0].visible = false;
  ASSERT_TRUE(backend->build(std::move(handlers), settings).ok());

  std::vector<int> order;
  std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> all_on_ui{true};
  bool answered_after_close = true;
  std::thread worker([&] {
    WindowPtr main = app->window("main");
    for (int i = 0; i < 1000; ++i) {
      app->post([&, i] {
        if (std::this_thread::get_id() != ui) all_on_ui = false;
        order.push_back(i);
      });
    }
    EXPECT_TRUE(main->emit("tick", "from a worker"));
    EXPECT_TRUE(main->show());
    EXPECT_TRUE(main->close());
    // Wait for the close to be handled, then every call answers false.
    while (app->window("main")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answered_after_close = main->eval("1") || main->show() || main->set_focus();
  });
  EXPECT_EQ(backend->run(), 0);
  worker.join();
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_TRUE(all_on_ui);
  EXPECT_FALSE(answered_after_close);
}

TEST_F(GtkBackendTest, EachWindowsCallsArriveAsThatWindows) {
  // Views share one web process; each must keep its own bridge channel.
  auto backend = make_backend(0, nullptr);
  App* app = nullptr;
  std::map<std::string, std::string> seen;  // label the probe ran in -> label of the call
  Handlers handlers;
  handlers.setup = [&](App& a) -> Result<void> {
    app = &a;
    WindowDescription second;
    second.label = "second";
    second.page = "page.html";
    return a.create_window(second).ok() ? Result<void>() : Error{"second window"};
  };
  handlers.on_command = [&](App& a, Invocation call) {
    if (call.command == "report" && call.page_url == "quarvel://app/page.html") {
      seen[call.args["probe"]] = call.window_label;
      if (seen.size() == 2) {
        a.window("main")->close();
        a.window("second")->close();
      }
    }
    call.responder.resolve(nullptr);
  };
  ASSERT_TRUE(backend->build(std::move(handlers), settings_for({tools::script_digest(kScript)})).ok());
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      for (const char* label : {"main", "second"}) {
        if (auto window = app->window(label)) {
          window->eval(std::string("window.__QUARVEL__ && window.__QUARVEL__.invoke('report', {probe: '") +
                       label + "'})");
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const char* label : {"main", "second"}) {
      if (auto window = app->window(label)) window->close();
    }
  });
  EXPECT_EQ(backend->run(), 0);
  stop = true;
  prober.join();
  EXPECT_EQ(seen["main"], "main");
  EXPECT_EQ(seen["second"], "second");
}

TEST_F(GtkBackendTest, EventsSentBeforeThePageLoadedReachItsListeners) {
  // The launcher thread sends its first events before the splash page has
  // registered its listeners; they must not be lost.
  json report = run_page_until_report(
      "const seen = []; window.__QUARVEL__.event.listen('step', (e) => {"
      " seen.push(e.payload); if (seen.length === 3) window.__QUARVEL__.invoke('report', {seen}); });",
      [](App& app) {
        std::thread([window = app.window("main")] {
          for (const char* step : {"one", "two", "three"}) window->emit("step", step);
        }).detach();
      });
  EXPECT_EQ(report["seen"], json({"one", "two", "three"}));
}

TEST_F(GtkBackendTest, ScriptsHandedBeforeThePageCommittedRunInThatPage) {
  // The launcher's switch to the server is a script handed to the main
  // window while its first page may still be on its way; run in the empty
  // document before it, the script (and the navigation it starts) is lost.
  json report = run_page_until_report(
      "(function check() { if (window.__early) window.__QUARVEL__.invoke('report', {early: window.__early});"
      " else setTimeout(check, 20); })();",
      [](App& app) {
        WindowPtr main = app.window("main");
        main->eval("window.__early = ['one']");
        main->eval("window.__early.push('two')");
      });
  EXPECT_EQ(report["early"], json({"one", "two"}));
}

TEST_F(GtkBackendTest, ResizesAndMovesAreReportedWithTheNewSizeAndPlace) {
  auto backend = make_backend(0, nullptr);
  std::vector<std::string> seen;  // UI thread only
  Handlers handlers;
  handlers.on_window_event = [&](App&, Window& window, const WindowEvent& event) {
    if (event.kind == WindowEventKind::Resized) {
      seen.push_back(window.label() + " resized " + std::to_string(event.width) + "x" +
                     std::to_string(event.height));
    } else if (event.kind == WindowEventKind::Moved) {
      seen.push_back(window.label() + " moved " + std::to_string(event.x) + "," + std::to_string(event.y));
    }
  };
  ASSERT_TRUE(backend->build(std::move(handlers), settings_for({})).ok());

  // Acts on the toplevel as a user (or a window manager) would, one step at
  // a time, each once the previous one was reported; 20 s at most.
  struct Driver {
    std::vector<std::string>* seen;
    GtkWindow* window = nullptr;
    int step = 0;
    gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    bool has(const std::string& entry) const {
      return std::find(seen->begin(), seen->end(), entry) != seen->end();
    }
  } driver{&seen};
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
    if (role && std::string(role) == "main") driver.window = GTK_WINDOW(l->data);
  }
  g_list_free(toplevels);
  ASSERT_NE(driver.window, nullptr);
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Driver*>(data);
        if (d->step == 0 && gtk_widget_get_mapped(GTK_WIDGET(d->window))) {
          gtk_window_resize(d->window, 400, 300);
          d->step = 1;
        } else if (d->step == 1 && d->has("main resized 400x300")) {
          gtk_window_move(d->window, 50, 60);
          d->step = 2;
        } else if ((d->step == 2 && d->has("main moved 50,60")) || g_get_monotonic_time() > d->deadline) {
          gtk_widget_destroy(GTK_WIDGET(d->window));
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &driver);
  EXPECT_EQ(backend->run(), 0);
  // Only the changes: the window's first size and place are not reported.
  // The size is the page's area.
  EXPECT_EQ(seen, (std::vector<std::string>{"main resized 400x300", "main moved 50,60"}));
}

TEST_F(GtkBackendTest, WhatTheSetupHookAsksOfADeclaredWindowWaitsForItsView) {
  // The declared windows get their web views right after the setup hook:
  // calls made in the hook, on the UI thread, run once the view is there.
  auto backend = make_backend(0, nullptr);
  Settings settings = settings_for({});
  settings.windows[0].visible = false;
  bool answered = false, shown = false;
  Handlers handlers;
  handlers.setup = [&](App& app) -> Result<void> {
    WindowPtr main = app.window("main");
    answered = main && main->eval("1") && main->emit("early", "event") && main->show();
    app.post([&app, &shown] {
      NativeWindow* record = widgets(app, "main");
      shown = record && record->view && gtk_widget_get_visible(record->window);
      app.window("main")->close();
    });
    return {};
  };
  ASSERT_TRUE(backend->build(std::move(handlers), settings).ok());
  EXPECT_EQ(backend->run(), 0);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(shown);
}

TEST_F(GtkBackendTest, FirstFrameCoversTheViewUntilThePageHasPainted) {
  Settings settings = settings_for({});
  FirstFrame frame;
  frame.background = {180, {{"#1e3c72", 0}, {"#7e22ce", 1}}};
  settings.windows[0].first_frame = frame;
  auto backend = make_backend(0, nullptr);
  auto& shell = dynamic_cast<runtime::Runtime&>(*backend);
  Handlers handlers;
  ASSERT_TRUE(backend->build(std::move(handlers), settings).ok());
  NativeWindow* record = widgets(shell, "main");
  ASSERT_NE(record, nullptr);
  // On the screen before the event loop has run once: the page cannot have
  // painted yet.
  EXPECT_TRUE(gtk_widget_get_mapped(record->window));
  EXPECT_TRUE(gtk_widget_get_visible(record->cover));

  bool loaded_when_lifted = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::function<void()> watch = [&] {
    NativeWindow* r = widgets(shell, "main");
    if (!gtk_widget_get_visible(r->cover) || std::chrono::steady_clock::now() > deadline) {
      loaded_when_lifted = !gtk_widget_get_visible(r->cover) && !webkit_web_view_is_loading(r->view);
      shell.window("main")->close();
      return;
    }
    g_timeout_add(10, [](gpointer data) {
      (*static_cast<std::function<void()>*>(data))();
      return G_SOURCE_REMOVE;
    }, &watch);
  };
  shell.post(watch);
  EXPECT_EQ(backend->run(), 0);
  EXPECT_TRUE(loaded_when_lifted);
}

TEST_F(GtkBackendTest, APlaceholdersPaintLeavesTheFirstFrameToThePageThatFollows) {
  // The launcher's switch may reach the placeholder after it has painted;
  // lifting the first frame then would show the placeholder.
  const std::string wait = "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
                           " requestAnimationFrame(() => window.__QUARVEL__.invoke('painted', {})))));";
  const std::string placeholder = "<html><body><script>" + wait + "</script></body></html>";
  Settings settings = settings_for({});
  settings.pages = {{"/page.html", placeholder, {tools::script_digest(wait)}},
                    {"/next.html", "<html><body>next</body></html>", {}}};
  FirstFrame frame;
  frame.background = {180, {{"#1e3c72", 0}, {"#7e22ce", 1}}};
  settings.windows[0].first_frame = frame;
  settings.windows[0].placeholder = true;
  auto backend = make_backend(0, nullptr);
  auto& shell = dynamic_cast<runtime::Runtime&>(*backend);
  struct Watch {
    runtime::Runtime* shell;
    bool covered_after_placeholder = false;
    std::string lifted_on;
    gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  } watch{&shell};
  Handlers handlers;
  handlers.on_command = [&](App& app, Invocation call) {
    call.responder.resolve(nullptr);
    if (call.command != "painted" || call.page_url != "quarvel://app/page.html") return;
    NativeWindow* record = widgets(shell, "main");
    watch.covered_after_placeholder = gtk_widget_get_visible(record->cover);
    app.window("main")->eval("location.replace('quarvel://app/next.html')");
    g_timeout_add(10, [](gpointer data) -> gboolean {
      auto* w = static_cast<Watch*>(data);
      NativeWindow* r = widgets(*w->shell, "main");
      if (!r) return G_SOURCE_REMOVE;
      bool lifted = !gtk_widget_get_visible(r->cover);
      if (!lifted && g_get_monotonic_time() < w->deadline) return G_SOURCE_CONTINUE;
      if (lifted) w->lifted_on = webkit_web_view_get_uri(r->view);
      w->shell->window("main")->close();
      return G_SOURCE_REMOVE;
    }, &watch);
  };
  ASSERT_TRUE(backend->build(std::move(handlers), settings).ok());
  std::atomic<bool> done{false};
  std::thread watchdog([&] {  // a page that never reports
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto main = shell.window("main")) main->close();
  });
  EXPECT_EQ(backend->run(), 0);
  done = true;
  watchdog.join();
  EXPECT_TRUE(watch.covered_after_placeholder);
  EXPECT_EQ(watch.lifted_on, "quarvel://app/next.html");
}

TEST_F(GtkBackendTest, SetupHookErrorLeavesNoWindow) {
  auto backend = make_backend(0, nullptr);
  App* app = nullptr;
  Handlers handlers;
  handlers.setup = [&](App& a) -> Result<void> {
    app = &a;
    return Error{"splash refused"};
  };
  auto built = backend->build(std::move(handlers), settings_for({}));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "splash refused");
  EXPECT_EQ(app->window("main"), nullptr);
}

// The item of `shell` (a menu bar or menu) whose label is `text` as given.
GtkWidget* item_labelled(GtkWidget* shell, const std::string& text) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* found = nullptr;
  for (GList* at = items; at && !found; at = at->next) {
    GtkMenuItem* item = GTK_MENU_ITEM(at->data);
    const gchar* label = gtk_menu_item_get_label(item);
    if (label && text == label) {
      found = GTK_WIDGET(item);
    } else if (GtkWidget* submenu = gtk_menu_item_get_submenu(item)) {
      found = item_labelled(submenu, text);
    }
  }
  g_list_free(items);
  return found;
}

std::vector<std::string> complaints;

// The toolkit reports what goes wrong inside it as warnings and criticals.
void keep_complaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
    complaints.push_back(std::string(domain ? domain : "") + ": " + message);
  }
}

// As a screen reader chooses them, through each item's accessible action,
// items of a menu that was never opened; labels as written, the edit items
// with their access letters.
TEST_F(GtkBackendTest, MenuItemsChosenThroughTheirAccessibleActionAsWhenActivated) {
  auto backend = make_backend(0, nullptr);
  Handlers handlers;
  handlers.menu = {MenuEntry::submenu("File", {MenuEntry::item("save", "Save_as_is"),
                                               MenuEntry::submenu("More", {MenuEntry::item("deep", "Deep")}),
                                               MenuEntry::edit_item(EditAction::Cut)})};
  std::vector<std::string> chosen;
  handlers.on_menu_choice = [&](Window&, const std::string& id) { chosen.push_back(id); };
  ASSERT_TRUE(backend->build(std::move(handlers), settings_for({})).ok());
  auto& app = dynamic_cast<App&>(*backend);
  GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(widgets(app, "main")->window))));
  GtkWidget* bar = GTK_WIDGET(parts->data);
  g_list_free(parts);
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar));

  GtkWidget* save = item_labelled(bar, "Save_as_is");
  GtkWidget* cut = item_labelled(bar, "_Cut");
  ASSERT_TRUE(save && cut);
  GtkLabel* save_label = GTK_LABEL(gtk_bin_get_child(GTK_BIN(save)));
  EXPECT_STREQ(gtk_label_get_text(save_label), "Save_as_is");
  EXPECT_EQ(gtk_label_get_mnemonic_keyval(save_label), GDK_KEY_VoidSymbol);
  GtkLabel* cut_label = GTK_LABEL(gtk_bin_get_child(GTK_BIN(cut)));
  EXPECT_STREQ(gtk_label_get_text(cut_label), "Cut");
  EXPECT_EQ(gtk_label_get_mnemonic_keyval(cut_label), GDK_KEY_c);

  complaints.clear();
  GLogFunc before = g_log_set_default_handler(keep_complaint, nullptr);
  for (GtkWidget* item : {save, item_labelled(bar, "Deep")}) {
    g_idle_add_once([](gpointer item) {
      EXPECT_TRUE(atk_action_do_action(ATK_ACTION(gtk_widget_get_accessible(GTK_WIDGET(item))), 0));
    }, item);
  }
  g_idle_add_once([](gpointer app) { static_cast<App*>(app)->window("main")->close(); }, &app);
  EXPECT_EQ(backend->run(), 0);
  g_log_set_default_handler(before, nullptr);
  EXPECT_EQ(chosen, (std::vector<std::string>{"save", "deep"}));
  EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
}

// No inspector port without a driver; never the HTTP inspector, which
// would take the place of the driver's.
TEST(BackendOptionsTest, OnlyADriversSessionGetsAnInspectorPort) {
  EXPECT_EQ(inspector_variables({}),
            (std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}));
  EXPECT_EQ(inspector_variables({.automation = true}),
            (std::vector<std::string>{"WEBKIT_INSPECTOR_HTTP_SERVER"}));
}

}  // namespace
}  // namespace quarvel::shell::gtk
