// The built-in operations that go through the desktop: file choosers and
// the default handler for a text. Both answer later, from the event loop.

#include <memory>
#include <vector>

#include "shell/gtk/gtk_native.h"
#include "shell/runtime/file_chooser.h"

namespace quarvel::shell::gtk {
namespace {

using runtime::FileChooser;
using runtime::Native;

// Takes back the callback that choose_files put on the heap, so it is freed on return. Accepting
// two files gives a vector of two paths; any other response, closing the dialog included, leaves
// `paths` as nullopt, which differs from an empty list.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Native::Chosen> chosen(static_cast<Native::Chosen*>(data));
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) paths->emplace_back(static_cast<const char*>(item->data));
    // The list and its strings are ours to free, which is possible here because the loop has
    // copied each path.
    g_slist_free_full(names, g_free);
  }
  // Drops the reference from gtk_file_chooser_native_new. A native dialog is no widget, so no
  // toplevel destroys it for us.
  g_object_unref(dialog);
  (*chosen)(std::move(paths));
}

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Native::Opened> done(static_cast<Native::Opened*>(data));
  GError* error = nullptr;
  // Success is reported as nullopt and failure as a message. The message is copied into a string
  // before the error is freed.
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*done)(std::nullopt);
  (*done)(std::string(error ? error->message : "unknown error"));
  if (error) g_error_free(error);
}

}  // namespace

void GtkNative::choose_files(WindowId id, const FileChooser& request, Chosen chosen) {
  NativeWindow* window = find(id);
  // A window that has gone meanwhile is no failure: the chooser opens without a parent.
  GtkWindow* parent = window ? GTK_WINDOW(window->window) : nullptr;
  GtkFileChooserAction action = request.mode == FileChooser::Mode::Save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.mode == FileChooser::Mode::OpenFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Null for the title or the two button labels leaves the toolkit's defaults.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  // The answer is made of file names, which places without a local path could not give.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.mode == FileChooser::Mode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& entry : request.filters) {
    // Patterns within one filter are alternatives, so an entry with two extensions shows files
    // that match either; each entry is a separate choice in the dialog.
    GtkFileFilter* filter = gtk_file_filter_new();
    for (const auto& extension : entry.extensions) {
      gtk_file_filter_add_pattern(filter, runtime::any_case_glob(extension).c_str());
    }
    gtk_file_filter_set_name(filter, entry.name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  if (!request.name.empty()) gtk_file_chooser_set_current_name(chooser, request.name.c_str());
  if (!request.file.empty()) gtk_file_chooser_set_filename(chooser, request.file.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Connected before the dialog is shown, with the callback moved to the heap, as this function
  // returns long before the response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Chosen(std::move(chosen)));
  // Returns at once; the answer comes with the user's choice.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// For a text the runtime has already allowed.
void GtkNative::open_with_default(const std::string& text, Opened done) {
  // on_opened owns the heap copy of `done` and frees it after the launch has finished or failed.
  g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, on_opened, new Opened(std::move(done)));
}

}  // namespace quarvel::shell::gtk
