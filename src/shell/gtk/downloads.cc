/*
 * Follows WebKit's downloads and reports each step to the runtime under a numeric id. on_started
 * keeps a reference, stores the id on the download object and connects the other handlers, which
 * read the id back from there. An entry leaves downloads_ when the download finishes or the
 * runtime cancels it.
 */
#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {
namespace {

using runtime::DownloadId;

GtkNative& native_of(gpointer data) { return *static_cast<GtkNative*>(data); }
DownloadId id_of(WebKitDownload* download) { return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(download), "quarvel")); }

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto path = native_of(data).reports().download_destination(id_of(download), suggested ? suggested : "");
  // Null for a path that is not absolute, which cancels the download just as a missing path does.
  gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The runtime made that file for this download alone.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  // The entry stays: WebKit emits "finished" after "failed" too, and on_finished removes it.
  native_of(data).reports().download_failed(id_of(download), error->message);
}

void on_finished(WebKitDownload* download, gpointer data) {
  DownloadId id = id_of(download);
  // Forgotten before the report, so the runtime finds no entry left under this id if it calls
  // back.
  native_of(data).forget_download(id);
  native_of(data).reports().download_finished(id);
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  GtkNative& native = native_of(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  NativeWindow* window = view ? native.of(view) : nullptr;
  DownloadId id = native.keep_download(download);
  // Must precede the report and the handlers' first run, since id_of gives 0 without it.
  g_object_set_data(G_OBJECT(download), "quarvel", GSIZE_TO_POINTER(id));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // Window 0 stands for a download with no view or an unknown one.
  if (!native.reports().download_started(window ? window->id : 0, id, uri ? uri : "")) webkit_download_cancel(download);
}

}  // namespace

void GtkNative::watch_downloads() { g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this); }

DownloadId GtkNative::keep_download(WebKitDownload* download) {
  downloads_[next_download_] = WEBKIT_DOWNLOAD(g_object_ref(download));
  // With next_download_ at 7, the download is stored and returned as 7, and the next gets 8.
  return next_download_++;
}

void GtkNative::forget_download(DownloadId id) {
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return;
  // Matches on `this`, the data on_started connected with; later signals then no longer reach the
  // runtime.
  g_signal_handlers_disconnect_by_data(found->second, this);
  g_object_unref(found->second);
  downloads_.erase(found);
}

std::optional<std::string> GtkNative::downloads_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? std::optional<std::string>(folder) : std::nullopt;
}

void GtkNative::cancel_download(DownloadId id) {
  auto found = downloads_.find(id);
  if (found == downloads_.end()) return;
  webkit_download_cancel(found->second);
  // Harmless if "finished" has already removed the entry.
  forget_download(id);
}

}  // namespace quarvel::shell::gtk
