/*
 * Runs work from any thread on the GLib main loop, in posting order. post_to queues under the
 * mutex and starts an idle source if none is pending; drain empties the queue, then removes
 * itself.
 */
#include "shell/gtk/ui_queue.h"

#include <glib.h>

namespace quarvel::shell::gtk {
namespace {

gboolean drain(gpointer data) {
  auto& queue = *static_cast<std::shared_ptr<UiQueue>*>(data);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->queue.empty() || !queue->shell) {
        queue->drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      work = std::move(queue->queue.front());
      queue->queue.pop_front();
    }
    // Runs unlocked, so the work may itself call post_to: drain_scheduled is still true, and the
    // new item joins this same loop.
    work();
  }
}

}  // namespace

void post_to(const std::shared_ptr<UiQueue>& queue, std::function<void()> work) {
  std::lock_guard lock(queue->mutex);
  if (!queue->shell) return;
  queue->queue.push_back(std::move(work));
  if (queue->drain_scheduled) return;
  queue->drain_scheduled = true;
  // One idle source drains the whole queue, which keeps the posting order.
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<UiQueue>(queue),
                  [](gpointer data) { delete static_cast<std::shared_ptr<UiQueue>*>(data); });
}

}  // namespace quarvel::shell::gtk
