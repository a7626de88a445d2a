#pragma once

// The window registry: every open window's record by id, and the making of
// a window's widgets (toplevel, menu bar, web view) from its description.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/ui_queue.h"
#include "shell/shell.h"

namespace quarvel::shell::gtk {

struct WindowRecord {
  std::uint64_t id = 0;
  WindowDescription description;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* cover = nullptr;  // the first frame over the view, hidden once the page has painted
  bool closing = false;
  // Until the window's first page commits, scripts handed to it wait here:
  // run in the empty document before it, they would be lost with it.
  bool page_committed = false;
  std::vector<std::string> held_scripts;
  // The last inner size and place, once known; changes are reported.
  std::optional<std::pair<int, int>> size, position;
};

class WindowRegistry {
 public:
  explicit WindowRegistry(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}

  // UI thread. A new record with a fresh id; not yet open to other threads.
  WindowRecord& add(const WindowDescription& description);
  // Other threads may now find the window by its label.
  void publish(const WindowRecord& record);
  // The open window, or null when it is gone or closing.
  WindowRecord* find(std::uint64_t id);
  WindowRecord* find(WebKitWebView* view);
  // Also a window that is closing.
  WindowRecord* find_closing(std::uint64_t id);
  bool has_label(const std::string& label) const;
  // Other threads no longer find the window.
  void unpublish(std::uint64_t id);
  // Forgets the window, for every thread.
  void remove(std::uint64_t id);
  bool empty() const { return records_.empty(); }
  // The first view made, which later views share a web process with.
  WebKitWebView* first_view() const;
  // Any window, to destroy them all.
  WindowRecord* any();
  // The open windows, in the order they were made.
  std::vector<std::uint64_t> open_ids() const;

  // Any thread.
  std::optional<std::uint64_t> id_of(const std::string& label) const;

 private:
  std::shared_ptr<UiQueue> queue_;
  std::map<std::uint64_t, std::unique_ptr<WindowRecord>> records_;
  std::uint64_t next_id_ = 1;
};

// The toplevel for `record`, with its own signals and the cover that shows
// the window's first frame where the web view goes.
class GtkShell;
void build_toplevel(GtkShell& shell, WindowRecord& record, GdkPixbuf* icon);
// The web view built on `content`, under the cover, with the menu bar (when
// given) above it. The view is not loaded yet.
void add_view(GtkShell& shell, WindowRecord& record, WebKitUserContentManager* content,
              WebKitWebContext* context, WebKitWebView* related, GtkWidget* menu_bar);

}  // namespace quarvel::shell::gtk
