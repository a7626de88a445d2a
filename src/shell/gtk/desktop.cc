/*
 * Shows the file chooser and opens a text with its default handler on behalf of the bridge core,
 * which passes in typed requests. Both entry points return while the work is still pending and
 * leave their callback on the heap; on_response and on_opened reclaim it on the event loop, build
 * the answer and call it. The dialog likewise stays alive through one reference, held from its
 * creation until the response.
 */
#include "shell/gtk/desktop.h"

#include <memory>

namespace quarvel::shell::gtk {
namespace {

using bridge::BuiltinAnswerFn;
using nlohmann::json;

// "csv" -> "*.[cC][sS][vV]": extensions match in any letter case.
std::string extension_glob(const std::string& extension) {
  if (extension == "*") return "*";
  std::string glob = "*.";
  // Works byte by byte and changes only ASCII letters; the bytes of other UTF-8 characters are
  // copied as they are, so those match in the given case only.
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      glob += '[';
      glob += g_ascii_tolower(c);
      glob += g_ascii_toupper(c);
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

// Filters are added in the order of the request. A filter without extensions has no patterns.
void add_filters(GtkFileChooser* chooser, const bridge::FileDialogRequest& request) {
  for (const auto& entry : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    for (const auto& extension : entry.extensions) {
      gtk_file_filter_add_pattern(filter, extension_glob(extension).c_str());
    }
    gtk_file_filter_set_name(filter, entry.name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  // Both strings are newly allocated whatever the path looks like, so both are freed at the end. A
  // bare "notes.txt" splits into "." and "notes.txt".
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, name);
  } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
  g_free(folder);
  g_free(name);
}

// Carries the callback across the wait, along with the one part of the request that the answer
// still depends on.
struct DialogCall {
  BuiltinAnswerFn answer;
  bool multiple;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Frees the struct when the handler returns, after the answer has been called; the signal must
  // therefore deliver one response per dialog.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    json paths = json::array();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
    // With `multiple`, even one chosen file comes back as an array: ["/a/b.txt"] rather than
    // "/a/b.txt".
    if (call->multiple) {
      chosen = std::move(paths);
    } else if (!paths.empty()) {
      chosen = paths[0];
    }
  }
  // Gives up the creation reference before answering, so the dialog does not wait on whatever the
  // callback does.
  g_object_unref(dialog);
  call->answer(bridge::allowed(std::move(chosen)));
}

// `data` is the heap copy of the callback made in open_uri; owning it here frees it on success and
// failure alike.
void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BuiltinAnswerFn> answer(static_cast<BuiltinAnswerFn*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*answer)(bridge::allowed(nullptr));
    return;
  }
  (*answer)(bridge::failed(std::string("Failed to open: ") + (error ? error->message : "unknown error")));
  if (error) g_error_free(error);
}

}  // namespace

void show_file_chooser(GtkWindow* parent, const bridge::FileDialogRequest& request,
                       BuiltinAnswerFn answer) {
  // `save` wins over `folders` when both are set.
  GtkFileChooserAction action = request.save      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, request);
  apply_default_path(chooser, request.default_path, request.save);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // `request` is only borrowed for this call, so what the response needs is copied out of it.
  auto* call = new DialogCall{std::move(answer), request.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  // Returns at once; the answer comes with the user's choice.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_uri(const std::string& text, BuiltinAnswerFn answer) {
  // The callback moves to the heap because the launch finishes after this function has returned.
  g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, on_opened,
                                          new BuiltinAnswerFn(std::move(answer)));
}

}  // namespace quarvel::shell::gtk
