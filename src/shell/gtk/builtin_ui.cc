/*
 * Shows file choosers and launches the default handler for a text, taking options and arguments as
 * JSON and answering through a callback. Each operation puts its callback in a small heap struct,
 * hands that to GTK or GIO as user data and returns; the matching completion handler takes the
 * struct back, frees it and answers. An option that is missing or of the wrong type falls back to
 * empty or false instead of failing. A text refused for launching is answered at once, before the
 * call returns.
 */
#include "shell/gtk/builtin_ui.h"

#include "shell/content_policy.h"

namespace quarvel::shell::gtk {
namespace {

using nlohmann::json;

// A non-object `options` yields its own end iterator, so null or an array reads the same as an
// object without the key.
std::string text_option(const json& options, const char* key) {
  auto found = options.is_object() ? options.find(key) : options.end();
  return found != options.end() && found->is_string() ? found->get<std::string>() : "";
}

bool flag_option(const json& options, const char* key) {
  auto found = options.is_object() ? options.find(key) : options.end();
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// "csv" -> "*.[cC][sS][vV]": extensions match in any letter case.
std::string extension_glob(const std::string& extension) {
  // A lone "*" stands for every file, also those without a dot, which "*.*" would miss.
  if (extension == "*") return "*";
  std::string glob = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      glob += '[';
      glob += g_ascii_tolower(c);
      glob += g_ascii_toupper(c);
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A character with a meaning of its own in a glob goes into a bracket set to stand for
      // itself: "a*" gives "*.[aA][*]".
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

// Malformed filters are passed over one by one: an entry that is no object is skipped, and so is
// an extension that is no string. An entry without usable extensions still becomes a named filter,
// but one with no patterns.
void add_filters(GtkFileChooser* chooser, const json& options) {
  auto filters = options.is_object() ? options.find("filters") : options.end();
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name = text_option(entry, "name");
    auto extensions = entry.find("extensions");
    if (extensions != entry.end() && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (extension.is_string()) {
          gtk_file_filter_add_pattern(filter, extension_glob(extension.get<std::string>()).c_str());
        }
      }
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A folder is opened as it is. Any other path is split, and its folder is used if it exists. For
// "/home/me/new.txt", saving opens "/home/me" and proposes "new.txt" even though no such file
// exists yet, while opening selects the file only if it is there.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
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

// Lives from show_file_dialog until on_response deletes it. `multiple` is kept because it decides
// the shape of the answer: an array of paths, or a single string.
struct DialogCall {
  AnswerFn answer;
  bool multiple;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  // Stays null for every response but accept, which is how callers learn of a cancelled dialog.
  json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    json paths = json::array();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
    if (call->multiple) {
      chosen = std::move(paths);
    } else if (!paths.empty()) {
      chosen = paths[0];
    }
  }
  // The callback is moved out so that the struct and the dialog reference are released before it
  // runs; nothing here is touched after it has been called.
  AnswerFn answer = std::move(call->answer);
  delete call;
  // Drops the reference that gtk_file_chooser_native_new gave to show_file_dialog; without it the
  // dialog would outlive its answer.
  g_object_unref(dialog);
  answer(allowed(std::move(chosen)));
}

struct OpenCall {
  AnswerFn answer;
};

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the struct made in open_with_default_handler, so both return paths
  // free it.
  std::unique_ptr<OpenCall> call(static_cast<OpenCall*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    call->answer(allowed(nullptr));
    return;
  }
  call->answer(failed(std::string("Failed to open: ") + (error ? error->message : "unknown error")));
  if (error) g_error_free(error);
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const std::string& op, const json& options,
                      AnswerFn answer) {
  // Any `op` other than "save" opens. Saving ignores "directory" and "multiple", since GTK's save
  // action takes one file name.
  bool saving = op == "save";
  bool folders = !saving && flag_option(options, "directory");
  bool multiple = !saving && flag_option(options, "multiple");
  GtkFileChooserAction action = saving    ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_option(options, "title");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action,
                                  nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!folders) add_filters(chooser, options);
  apply_default_path(chooser, text_option(options, "defaultPath"), saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Allocated on the heap because this function returns while the dialog is still open.
  auto* call = new DialogCall{std::move(answer), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  // Returns at once; the answer comes with the user's choice.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_with_default_handler(const std::string& pattern, const json& args, AnswerFn answer) {
  auto found = args.is_object() ? args.find("text") : args.end();
  // The order matters: get_ref throws on a value that is not a string, so the type is tested
  // first. A NUL is refused because c_str() would end there, and the text launched would then
  // differ from the one matched against `pattern`.
  if (found == args.end() || !found->is_string() ||
      found->get_ref<const std::string&>().find('\0') != std::string::npos ||
      !open_allowed(pattern, found->get_ref<const std::string&>())) {
    answer(not_allowed("shell", "open"));
    return;
  }
  g_app_info_launch_default_for_uri_async(found->get_ref<const std::string&>().c_str(), nullptr,
                                          nullptr, on_opened, new OpenCall{std::move(answer)});
}

}  // namespace quarvel::shell::gtk
