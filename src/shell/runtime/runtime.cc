#include "shell/runtime/runtime.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_worker.h"
#include "base/log.h"
#include "platform/files.h"
#include "shell/automation.h"
#include "shell/runtime/downloads.h"
#include "shell/runtime/file_chooser.h"
#include "shell/runtime/schemes.h"
#include "shell/runtime/window_handle.h"
#include "shell/trace.h"

namespace quarvel::shell::runtime {
namespace {

namespace fs = std::filesystem;

fs::path kept_colour_file(const std::string& cache_folder, const std::string& label) {
  return platform::path_from_utf8(cache_folder) / platform::path_from_utf8("background-" + label);
}

std::optional<std::string> kept_colour(const std::string& cache_folder, const std::string& label) {
  if (cache_folder.empty()) return std::nullopt;
  // Longer is no colour of ours.
  auto kept = platform::read_file(kept_colour_file(cache_folder, label), 63);
  return kept ? std::optional<std::string>(std::move(*kept)) : std::nullopt;
}

// On the file worker; a failure only costs the next run its colour.
void keep_colour(const std::string& cache_folder, const std::string& label, const std::string& css) {
  if (cache_folder.empty()) return;
  base::post_to_file_worker([folder = platform::path_from_utf8(cache_folder),
                             file = kept_colour_file(cache_folder, label), css] {
    std::error_code error;
    if (fs::create_directories(folder, error)) fs::permissions(folder, fs::perms::owner_all, error);
    (void)platform::write_file(file, css);
  });
}

}  // namespace

Runtime::Runtime(std::unique_ptr<Native> native, StartupRecord record)
    : native_(std::move(native)),
      record_(std::move(record)),
      queue_(std::make_shared<UiQueue>([native = native_.get()](UiQueue::Work work) { native->post(std::move(work)); })) {}

Runtime::~Runtime() {
  cancel_downloads();
  queue_->end();  // what was queued goes here, while the bridge can still settle its calls
  destroy_all_windows();
  bridge_.reset();
}

Result<void> Runtime::build(Handlers handlers, const Settings& settings) {
  handlers_ = std::move(handlers);
  settings_ = settings;
  // Said once, so that whoever started the shell so knows what it opened.
  if (automation_asked(record_.args)) log_line(kAutomationNotice);
  if (auto started = native_->start(settings_, *this); !started) return started;
  bridge::Config config{{kOwnScheme, settings_.remote_access.origin, settings_.remote_access.window},
                        {settings_.product_name, settings_.version},
                        settings_.open_pattern,
                        [this] { return handlers_.remote_trusted && handlers_.remote_trusted(*this); },
                        base::post_to_file_worker};
  config.denied_permissions.assign(std::begin(kDeniedPermissions), std::end(kDeniedPermissions));
  bridge::Core::CommandFn on_command;
  if (handlers_.on_command) {
    on_command = [this](Invocation invocation) { handlers_.on_command(*this, std::move(invocation)); };
  }
  bridge::Transport& transport = *this;
  bridge_ = std::make_unique<bridge::Core>(std::move(config), transport, std::move(on_command),
                                           [queue = queue_](std::function<void()> work) { queue->post(std::move(work)); });

  // The declared windows exist before the setup hook runs, hidden and found
  // by their labels; their web views come right after it. A window that the
  // hook opens (the splash) thus makes the first view, whose load starts the
  // web engine's processes: the longest road of the start.
  std::vector<WindowId> declared;
  for (const auto& description : settings_.windows) {
    auto opened = open_window(description);
    if (!opened) {
      destroy_all_windows();
      return Error{opened.error()};
    }
    declared.push_back(*opened);
  }
  if (handlers_.setup) {
    auto outcome = handlers_.setup(*this);
    if (!outcome) {
      destroy_all_windows();
      return outcome;
    }
  }
  for (WindowId id : declared) {
    if (WindowRecord* record = windows_.find(id)) complete_window(*record);
  }
  return {};
}

int Runtime::run() {
  if (windows_.empty()) return 0;
  running_ = true;
  native_->run();
  running_ = false;
  cancel_downloads();
  queue_->end();
  return exit_status_;
}

Result<WindowPtr> Runtime::create_window(const WindowDescription& description) {
  auto opened = open_window(description);
  if (!opened) return Error{opened.error()};
  WindowRecord& record = *windows_.find(*opened);
  complete_window(record);
  return make_handle(record.id, record.description.label);
}

Result<WindowId> Runtime::open_window(const WindowDescription& d) {
  if (windows_.has_label(d.label)) return Error{"a window with label `" + d.label + "` already exists"};
  WindowRecord& record = windows_.add(d);
  WindowId id = record.id;
  record.page.own_first_frame = d.first_frame.has_value();
  if (d.placeholder) record.page.placeholder = page_url(d.page);
  bridge_->window_opened(id, d.label);
  if (auto opened = native_->open_window(id, d); !opened) {
    bridge_->window_closed(id);
    windows_.remove(id);
    return Error{opened.error()};
  }
  if (!d.first_frame) show_first_colour(record);
  // A first frame is on the screen as soon as the window maps, drawn by the
  // display. Where loads return at once, the view's load goes first, so that
  // the web engine starts while the frame is drawn; elsewhere the frame
  // goes on the screen now, while the rest is made.
  if (d.visible && d.first_frame && !native_->loads_at_once()) native_->present(id);
  queue_->publish(id, d.label);
  return id;
}

// Until its page tells its colour, a window without a first frame of its own
// shows the one its pages told on the last run, else the one its description
// expects of them: never the toolkit's, once either is known.
void Runtime::show_first_colour(WindowRecord& record) {
  if (auto kept = kept_colour(native_->cache_folder(), record.description.label);
      kept && native_->show_background(record.id, *kept)) {
    record.kept_background = std::move(*kept);
    return;
  }
  if (!record.description.background.empty()) native_->show_background(record.id, record.description.background);
}

void Runtime::complete_window(WindowRecord& record) {
  const WindowDescription& d = record.description;
  ViewSetup setup;
  if (d.application_menu && !handlers_.menu.empty()) setup.menu = &handlers_.menu;
  setup.bridge_script = bridge_->bridge_script(record.id, native_->bridge_source());
  if (d.label == settings_.remote_access.window) setup.remote_pages = settings_.remote_access.origin;
  native_->add_view(record.id, setup);
  record.has_view = true;
  std::string url = page_url(d.page);
  native_->load(record.id, url);
  if (d.visible) native_->present(record.id);
  trace(d.label + ": created " + (d.visible ? "visible" : "hidden") + " on " + url);
}

WindowPtr Runtime::make_handle(WindowId id, const std::string& label) {
  return std::make_shared<WindowHandle>(queue_, *this, id, label);
}

WindowPtr Runtime::window(const std::string& label) {
  auto id = queue_->id_of(label);
  return id ? make_handle(*id, label) : nullptr;
}

void Runtime::post(std::function<void()> work) { queue_->post(std::move(work)); }

// The one way a script reaches a window's page (an event's too, below):
// held until the window's first page has committed, then run there in the
// order handed. So is one handed while another document is on its way in
// (the view already names it, or names none): run in the document that is
// leaving, it would be lost with it.
void Runtime::run_script(WindowRecord& record, const std::string& script) {
  bool replaced = record.page.loading && native_->page_url(record.id).value_or("") != record.page.shown;
  if (record.page.committed && !replaced) return evaluate(record, script);
  trace(record.description.label + ": script held until the page commits");
  record.page.held_scripts.push_back(script);
}

void Runtime::evaluate(WindowRecord& record, const std::string& script) {
  auto url = native_->page_url(record.id);
  trace(record.description.label + ": script handed to " + url.value_or("no page") +
        (record.page.loading ? " (loading)" : ""));
  native_->evaluate(record.id, script);
}

void Runtime::emit_from(WindowRecord& record, const std::string& event, const nlohmann::json& payload) {
  bridge_->emit(record.description.label, "", event, payload);
}

void Runtime::show(WindowRecord& record) {
  native_->show(record.id);
  trace(record.description.label + ": shown");
}

// The port may be another program's from now on: whatever it would serve
// would run in a document that has the bridge.
void Runtime::close_remote_origin(WindowRecord& record) {
  if (record.remote_closed) return;
  record.remote_closed = true;
  native_->block_remote_loads(record.id);
  trace(record.description.label + ": remote origin closed");
}

// A close request always reaches the handler, while the window is closing
// too (a second request says so to the handler); the first one closes it.
void Runtime::request_close(WindowId id) {
  WindowRecord* record = windows_.find_closing(id);
  if (!record) return;
  report(*record, {WindowEventKind::CloseRequested, {}});
  record = windows_.find(id);  // the handler may have closed it
  if (!record) return;
  record->closing = true;
  native_->destroy(id);
}

void Runtime::report(const WindowRecord& record, const WindowEvent& event) {
  if (!handlers_.on_window_event) return;
  WindowPtr window = make_handle(record.id, record.description.label);
  handlers_.on_window_event(*this, *window, event);
}

void Runtime::report_close_to_all() {
  for (WindowId id : windows_.open_ids()) {
    if (WindowRecord* record = windows_.find(id)) report(*record, {WindowEventKind::CloseRequested, {}});
  }
}

void Runtime::end_session(int status) {
  if (ending_) return;  // a second signal while the first one's stop runs
  ending_ = true;
  exit_status_ = status;
  report_close_to_all();
  destroy_all_windows();
  if (running_) native_->quit();
}

// A session drives the window the compiled settings declare first, the
// main window; the splash, while it is open, is a second window of the
// session without being asked for. The shell opens no other window: a
// session's later requests (a driver's "new window") get none.
std::optional<WindowId> Runtime::automation_window(bool first_request) {
  if (!first_request || settings_.windows.empty()) {
    trace("automation: another window asked, none given");
    return std::nullopt;
  }
  const std::string& label = settings_.windows.front().label;
  WindowRecord* main = windows_.labelled(label);
  if (!main || !main->has_view) return std::nullopt;
  trace("automation: " + label + " given to the session");
  return main->id;
}

void Runtime::display_lost() {
  if (display_gone_) return;
  display_gone_ = true;
  report_close_to_all();
}

void Runtime::destroy_all_windows() {
  while (WindowRecord* record = windows_.any()) {
    WindowId id = record->id;
    record->closing = true;
    native_->destroy(id);
    queue_->unpublish(id);
    windows_.remove(id);  // no-op when the report already removed it
  }
}

void Runtime::destroyed(WindowId id) {
  WindowRecord* record = windows_.find_closing(id);
  if (!record) return;
  record->closing = true;
  bridge_->window_closed(id);
  queue_->unpublish(id);
  report(*record, {WindowEventKind::Destroyed, {}});
  trace(record->description.label + ": destroyed");
  windows_.remove(id);
  // Hidden windows count as open: the loop ends with the last window.
  if (windows_.empty() && running_) native_->quit();
}

// The page life.

void Runtime::load_started(WindowId id) {
  if (WindowRecord* record = windows_.find(id)) record->page.started();
}

void Runtime::load_committed(WindowId id) {
  WindowRecord* record = windows_.find(id);
  if (!record) return;
  bridge_->page_committed(id);
  // A document that reached no response decision (about:blank, sent by a
  // frame of another origin with a click) is judged as it comes: the
  // window goes back to the page it showed, and what waits for the
  // window's first page waits on.
  std::string url = native_->page_url(id).value_or("");
  if (bridge_->navigate(id, NavigationStage::Committed, url, false) != Navigation::Allow) {
    std::string back = record->page.shown.empty() ? page_url(record->description.page) : record->page.shown;
    trace(record->description.label + ": back to " + back);
    record->page.refuse();
    native_->load(id, back);
    return;
  }
  record->page.shown = url;
  for (const auto& script : record->page.commit()) evaluate(*record, script);
}

void Runtime::load_finished(WindowId id) {
  WindowRecord* record = windows_.find(id);
  if (!record) return;
  PageLife::Released released = record->page.finish();
  for (const auto& script : released.scripts) evaluate(*record, script);
  trace(record->description.label + ": loaded " + native_->page_url(id).value_or(""));
  // The page may have moved on to one the bridge does not admit.
  if (released.events.empty() || !bridge_->admits(id)) return;
  for (const auto& script : released.events) native_->evaluate(id, script);
}

bool Runtime::load_failed(WindowId id, const std::string& uri, LoadError error) {
  WindowRecord* record = windows_.find(id);
  if (!record) return false;
  // A load replaced by another is no failure to show.
  if (error != LoadError::Cancelled) {
    record->page.failed();
    lift(*record, "load failed, first frame lifted");
  }
  // A top-frame load that failed on its way somewhere the window may not go
  // (nobody listens there, say): the page stays, without the engine's error
  // page in its place.
  if (error == LoadError::PolicyChange) return false;
  return bridge_->navigate(id, NavigationStage::TopDocument, uri, false) != Navigation::Allow;
}

// A view without its web process shows a picture that answers nothing:
// its page is loaded again (the page it showed, through the navigation
// rules), unless that keeps happening.
void Runtime::web_process_gone(WindowId id) {
  WindowRecord* record = windows_.find(id);
  if (!record) return;
  lift(*record, "web process gone, first frame lifted");
  const std::string& label = record->description.label;
  if (!record->page.process_gone(native_->now())) {
    log_line("[App] Processus web de la fenêtre " + label + " arrêté " + std::to_string(kMaxReloads + 1) +
             " fois en moins de " + std::to_string(kReloadSpan.count()) + " s: la page reste en l'état");
    return;
  }
  std::string url = native_->page_url(id).value_or(page_url(record->description.page));
  // A page of the shell's own is what its events made it; the server's
  // page has a state of its own, which nothing told again would restore.
  auto origin = origin_of(url);
  if (origin && origin->scheme == kOwnScheme) record->page.retell();
  log_line("[App] Processus web de la fenêtre " + label + " arrêté: rechargement de " + url);
  native_->load(id, url);
}

void Runtime::lift(WindowRecord& record, const char* why) {
  if (!record.page.covered) return;
  record.page.covered = false;
  native_->lift_cover(record.id);
  trace(record.description.label + ": " + why);
}

void Runtime::view_mapped(WindowId id) {
  // A page that loaded while its window was hidden reports its paint now.
  WindowRecord* record = windows_.find(id);
  if (record && record->page.covered) native_->ask_paint_report(id);
}

void Runtime::paint_report(WindowId id, std::string_view text) {
  WindowRecord* record = windows_.find(id);
  if (!record || !record->page.covered) return;
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto now = native_->page_url(id);
  auto about = [&](const char* key) {
    auto url = message.find(key);
    return url != message.end() && url->is_string() && record->page.counts(url->get_ref<const std::string&>(), now);
  };
  if (about("painted")) {
    if (native_->view_mapped(id)) lift(*record, "painted");
    return;
  }
  auto background = message.find("background");
  if (!about("url") || record->page.own_first_frame || background == message.end() || !background->is_string()) {
    return;
  }
  const std::string& colour = background->get_ref<const std::string&>();
  if (!native_->show_background(id, colour)) return;
  trace(record->description.label + ": background told");
  if (colour == record->kept_background) return;
  record->kept_background = colour;
  keep_colour(native_->cache_folder(), record->description.label, colour);
}

// The page bridge.

Navigation Runtime::navigation(WindowId id, NavigationStage stage, const std::string& url, bool user_click) {
  if (!windows_.find(id)) return Navigation::Refuse;
  return bridge_->navigate(id, stage, url, user_click);
}

void Runtime::bridge_message(WindowId id, std::optional<std::string_view> message, bridge::ReplyFn reply) {
  if (!message) return reply(bridge::text_reply(false, bridge::kMalformed));
  bridge_->handle_message(id, *message, std::move(reply));
}

std::optional<ServedPage> Runtime::embedded_page(std::string_view path) {
  return serve_page(settings_.pages, settings_.content_policy, path);
}

AssetAnswer Runtime::asset_request(WindowId id, const AssetRequest& request) {
  // Every answer: never kept in the web view's caches (a page that is not
  // admitted must not get from them what an admitted one was served), never
  // sniffed into another type, and, opened as a document, without script and
  // in an origin of its own.
  AssetAnswer answer{403, "", {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"},
                               {"Content-Security-Policy", "sandbox"}}};
  // A fetch names its page's origin; an image or a frame's request names
  // none, and the window's key in the URL is what proves the admitted page
  // made it.
  std::optional<PageOrigin> claimed;
  if (request.origin) claimed = origin_of(*request.origin).value_or(PageOrigin{});
  auto asset = read_asset_url(request);
  if (!windows_.find(id) || !bridge_->admits_asset(id, asset ? asset->key : "", claimed)) {
    trace("refused an asset request for " + request.uri);
    return answer;
  }
  // Admitted: the page that asked may read the answer.
  if (request.origin) answer.headers.emplace_back("Access-Control-Allow-Origin", *request.origin);
  answer.status = asset->path == "/" ? 400 : 200;
  if (answer.status == 200) answer.path = asset->path;
  return answer;
}

std::optional<std::string> Runtime::page_url(bridge::WindowId id) {
  WindowRecord* record = windows_.find(id);
  return record && record->has_view ? native_->page_url(id) : std::nullopt;
}

std::optional<PageOrigin> Runtime::origin_of(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  auto origin = native_->origin_of(std::string(url));
  if (!origin) return origin;
  // Compared in lower case, whatever the URL's own letters.
  for (std::string* part : {&origin->scheme, &origin->host}) {
    for (char& c : *part) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return origin;
}

// An event's script waits for the window's first page to have loaded: its
// listeners are there by then.
void Runtime::deliver_event(bridge::WindowId id, const std::string& event, const std::string& script) {
  WindowRecord* record = windows_.find(id);
  if (!record) return;
  record->page.tell(event, script);
  if (!record->page.loaded) return record->page.held_events.push_back(script);
  native_->evaluate(id, script);
}

void Runtime::show_file_dialog(bridge::WindowId id, const bridge::FileDialogRequest& request,
                               bridge::BuiltinAnswerFn answer) {
  bool multiple = request.multiple;
  native_->choose_files(id, file_chooser(request), [multiple, answer = std::move(answer)](auto paths) {
    answer(bridge::allowed(chosen_answer(multiple, paths)));
  });
}

void Runtime::open_with_default_handler(const std::string& text, bridge::BuiltinAnswerFn answer) {
  native_->open_with_default(text, [answer = std::move(answer)](std::optional<std::string> error) {
    answer(error ? bridge::failed("Failed to open: " + *error) : bridge::allowed(nullptr));
  });
}

// The window's own events.

void Runtime::focus_changed(WindowId id, bool focused) {
  if (WindowRecord* record = windows_.find(id)) {
    report(*record, {focused ? WindowEventKind::Focused : WindowEventKind::Unfocused, {}});
  }
}

namespace {

// Only changes are reported: the first value of each is the window's start.
bool changed(std::optional<std::pair<int, int>>& last, std::pair<int, int> now) {
  bool differs = last && *last != now;
  last = now;
  return differs;
}

}  // namespace

void Runtime::resized(WindowId id, int width, int height) {
  WindowRecord* record = windows_.find(id);
  if (record && changed(record->size, {width, height})) {
    report(*record, {WindowEventKind::Resized, {}, 0, 0, width, height});
  }
}

void Runtime::moved(WindowId id, int x, int y) {
  WindowRecord* record = windows_.find(id);
  if (record && changed(record->position, {x, y})) report(*record, {WindowEventKind::Moved, {}, x, y, 0, 0});
}

// Dropped files go to the window's page, as an event, and to the handler.
void Runtime::files_dropped(WindowId id, std::vector<std::string> paths, double x, double y) {
  WindowRecord* record = windows_.find(id);
  if (!record || paths.empty()) return;
  const std::string& label = record->description.label;
  bridge_->emit(label, label, "files-dropped", {{"paths", paths}, {"x", x}, {"y", y}});
  report(*record, {WindowEventKind::FileDrop, std::move(paths), static_cast<int>(x), static_cast<int>(y)});
}

// Downloads.

// Only the main window's admitted page saves files: the splash, and a page
// the bridge does not admit, save nothing.
bool Runtime::may_download(const WindowRecord& record) {
  return record.description.label == settings_.remote_access.window && bridge_->admits(record.id);
}

bool Runtime::download_started(WindowId id, DownloadId download, const std::string& url) {
  WindowRecord* record = windows_.find(id);
  if (!record || !may_download(*record)) {
    trace("refused a download of " + url);
    return false;
  }
  downloads_[download] = {record->description.label, url, "", {}};
  return true;
}

std::optional<std::string> Runtime::download_destination(DownloadId id, const std::string& suggested_name) {
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return std::nullopt;
  Download& download = found->second;
  download.name = download_name(suggested_name);
  tell_download(id, "download-started");
  auto folder = downloads_folder(native_->downloads_folder());
  if (!folder) {
    fail_download(id, "no folder for downloads: neither the desktop's nor a home folder");
    return std::nullopt;
  }
  auto partial = make_partial(*folder, download.name);
  if (!partial) {
    fail_download(id, partial.error());
    return std::nullopt;
  }
  download.partial = *partial;
  return platform::path_to_utf8(download.partial);
}

void Runtime::download_failed(DownloadId id, const std::string& error) {
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return;
  if (!found->second.partial.empty()) discard_partial(found->second.partial);
  fail_download(id, error);
}

void Runtime::download_finished(DownloadId id) {
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return;
  const Download& download = found->second;
  auto saved = save_partial(download.partial, download.name);
  if (!saved) {
    discard_partial(download.partial);
    return fail_download(id, saved.error());
  }
  trace(download.label + ": downloaded " + download.url);
  tell_download(id, "download-finished", {{"path", platform::path_to_utf8(*saved)}});
  downloads_.erase(id);
}

void Runtime::fail_download(DownloadId id, const std::string& error) {
  trace("download of " + downloads_.at(id).url + " failed: " + error);
  tell_download(id, "download-failed", {{"error", "Failed to download: " + error}});
  downloads_.erase(id);
}

void Runtime::tell_download(DownloadId id, const char* event, nlohmann::json more) {
  const Download& download = downloads_.at(id);
  nlohmann::json payload = {{"id", id}, {"url", download.url}, {"name", nullptr}};
  if (!download.name.empty()) payload["name"] = download.name;
  payload.update(more);
  bridge_->emit(download.label, download.label, event, payload);
}

void Runtime::cancel_downloads() {
  // A report that the cancel makes finds its download already gone.
  auto going = std::move(downloads_);
  downloads_.clear();
  for (const auto& [id, download] : going) {
    native_->cancel_download(id);
    if (!download.partial.empty()) discard_partial(download.partial);
  }
}

void Runtime::menu_item_chosen(WindowId id, const std::string& item) {
  WindowRecord* record = windows_.find(id);
  if (!record || !handlers_.on_menu_choice) return;
  WindowPtr window = make_handle(id, record->description.label);
  handlers_.on_menu_choice(*window, item);
}


// What the user does to the page. The splash and any other window take
// none of it: a key or a wheel there is the page's alone.

bool Runtime::takes_page_actions(const WindowRecord& record) const {
  return record.description.label == settings_.remote_access.window;
}

void Runtime::page_key(WindowId id, std::string_view report) {
  WindowRecord* record = windows_.find(id);
  auto chord = read_key_report(report);
  auto action = chord ? shortcut(*chord) : std::nullopt;
  if (!record || !action) return;
  if (takes_page_actions(*record)) return act(*record, *action);
  trace(record->description.label + ": " + chord->key + " left to the page");
}

bool Runtime::wheel(WindowId id, double notches, bool ctrl) {
  WindowRecord* record = windows_.find(id);
  if (!record || !ctrl || !takes_page_actions(*record)) return false;
  if (int steps = record->zoom_wheel.turn(notches)) {
    record->zoom = zoom_step(record->zoom, steps);
    native_->set_zoom(id, record->zoom);
  }
  return true;
}

bool Runtime::history_button(WindowId id, bool forward) {
  WindowRecord* record = windows_.find(id);
  if (!record || !takes_page_actions(*record)) return false;
  act(*record, forward ? PageAction::Forward : PageAction::Back);
  return true;
}

void Runtime::act(WindowRecord& record, PageAction action) {
  const std::string& label = record.description.label;
  switch (action) {
    case PageAction::Reload:
    case PageAction::ReloadBypassingCache:
      // Only the server's page, and only while the server is ours: the
      // placeholder never comes back, and nothing new is shown from a
      // server that is not.
      if (!may_show(record.id, native_->page_url(record.id))) return trace(label + ": no reload of this page");
      return native_->reload(record.id, action == PageAction::ReloadBypassingCache);
    case PageAction::ZoomIn:
    case PageAction::ZoomOut:
    case PageAction::ZoomReset:
      record.zoom = action == PageAction::ZoomReset ? 1 : zoom_step(record.zoom, action == PageAction::ZoomIn ? 1 : -1);
      return native_->set_zoom(record.id, record.zoom);
    case PageAction::Find: return native_->find_in_page(record.id);
    case PageAction::Print: return native_->print(record.id);
    case PageAction::Back:
    case PageAction::Forward: {
      int step = action == PageAction::Back ? -1 : 1;
      if (!may_show(record.id, native_->history_url(record.id, step))) {
        return trace(label + ": no history move " + std::to_string(step));
      }
      return native_->go_history(record.id, step);
    }
  }
}

// A page of the server that the window may show now (its server ours): the
// page it shows, for a reload; one of its history, for a move there, never
// back to the placeholder.
bool Runtime::may_show(WindowId id, const std::optional<std::string>& url) {
  auto origin = url ? origin_of(*url) : std::nullopt;
  return origin && origin->scheme != kOwnScheme &&
         bridge_->decide(id, NavigationStage::TopDocument, *url, false) == Navigation::Allow;
}

std::vector<MenuFate> Runtime::context_menu(WindowId id, const std::vector<MenuItem>& items,
                                            const std::optional<std::string>& link) {
  WindowRecord* record = windows_.find(id);
  MenuFacts facts;
  if (record && takes_page_actions(*record)) {
    facts = {may_show(id, native_->history_url(id, -1)), may_show(id, native_->history_url(id, 1)),
             record->page.loading, may_show(id, native_->page_url(id)), may_download(*record)};
  }
  // Where a click on the link would go: into the window, or outside.
  if (record && link) {
    facts.link = bridge_->decide(id, NavigationStage::TopDocument, *link, false) == Navigation::Allow
                     ? Navigation::Allow
                     : bridge_->decide(id, NavigationStage::NewWindow, *link, true);
  }
  return context_menu_fates(items, facts);
}

}  // namespace quarvel::shell::runtime
