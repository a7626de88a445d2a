/*
 * Runs the operations that need no toolkit and turns each outcome into a BuiltinAnswer: a value on
 * success, a readable message on failure. run_plain_builtin picks the group and refuses what it
 * does not list; run_fs checks its arguments before it touches the disk, then reads, writes, lists
 * or changes files. Failures travel as return values and error codes, using the non-throwing forms
 * of the file-system calls. No state is kept between calls.
 */
#include "shell/gtk/builtins.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/utf8.h"
#include "platform/error.h"

namespace quarvel::shell::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both overloads end in the same platform lookup, so stdio and std::filesystem failures are worded
// alike.
std::string os_error(int code) { return platform::system_error_text(code); }
std::string os_error(const std::error_code& error) { return os_error(error.value()); }

// A string argument, or why there is none.
const std::string* string_arg(const json& args, const char* key, std::string& error) {
  // The pointer returned points into `args` and is valid only as long as that stays alive and
  // unchanged. On null, `error` holds the whole message, ready for failed().
  auto found = args.is_object() ? args.find(key) : args.end();
  if (found == args.end() || !found->is_string()) {
    error = std::string("invalid argument `") + key + "`: expected a string";
    return nullptr;
  }
  // Paths are passed on through c_str(), which would cut them at a NUL and so name another file.
  // The same test covers the contents given to writeFile and writeTextFile.
  if (found->get_ref<const std::string&>().find('\0') != std::string::npos) {
    error = std::string("invalid argument `") + key + "`: contains a NUL byte";
    return nullptr;
  }
  return &found->get_ref<const std::string&>();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag_arg(const json& args, const char* key) {
  auto found = args.is_object() ? args.find(key) : args.end();
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// unique_ptr does not call its deleter for null, so a failed fopen never reaches fclose.
struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// The whole file, or the system's description of the failure.
std::optional<std::string> read_whole(const std::string& path, std::string& error) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = os_error(platform::last_error());
    return std::nullopt;
  }
  // Without a stdio buffer the bytes go straight into `bytes`. setvbuf has to come before the
  // first read on the stream.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::error_code unknown;
  std::uintmax_t hint = fs::file_size(path, unknown);
  std::string bytes;
  // The extra byte lets the first read run into the end of the file: 10 bytes are read into room
  // for 11, end-of-file is set and no growth is needed. It also keeps the size above zero, so that
  // doubling works for files that report a size of 0 yet have contents.
  bytes.resize(unknown ? 64 * 1024 : static_cast<size_t>(hint) + 1);
  size_t used = 0;
  for (;;) {
    // The size was only a hint: a file that has grown since, or whose size was unknown, is read on
    // into a doubled buffer.
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    used += std::fread(bytes.data() + used, 1, bytes.size() - used, file.get());
    if (std::ferror(file.get())) {
      error = os_error(platform::last_error());
      return std::nullopt;
    }
    if (std::feof(file.get())) break;
  }
  bytes.resize(used);
  return bytes;
}

// Returns nothing on success and the system's error text on failure, the reverse of read_whole.
// Opening empties an existing file before the first byte is written.
std::optional<std::string> write_whole(const std::string& path, std::string_view bytes) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return os_error(platform::last_error());
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return os_error(platform::last_error());
  }
  // Closing can be where a write failure first shows, so its result is checked. release() keeps
  // the deleter from closing the file a second time.
  if (std::fclose(file.release()) != 0) return os_error(platform::last_error());
  return std::nullopt;
}

std::string to_base64(std::string_view bytes) {
  std::string text;
  // The bound GLib asks for when encoding without line breaks. For 5 bytes it gives (1 + 1) * 4 +
  // 4 = 12, of which 8 are used; the rest is cut off below.
  text.resize((bytes.size() / 3 + 1) * 4 + 4);
  gint state = 0, save = 0;
  auto* out = reinterpret_cast<gchar*>(text.data());
  gsize used = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                    FALSE, out, &state, &save);
  // The step call holds back up to two bytes in `state` and `save`; closing writes them out with
  // their padding.
  used += g_base64_encode_close(FALSE, out + used, &state, &save);
  text.resize(used);
  return text;
}

// Checked beforehand because g_base64_decode has no way to report bad input. An empty text passes
// and stands for zero bytes.
bool is_base64(const std::string& text) {
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      // Padding may stand only in the last two places: "QQ==" passes, while "Q=Q=" fails at index
      // 1 because 1 + 2 < 4. Once padding is seen, any other character fails too, as in "QQ=Q".
      if (i + 2 < text.size()) return false;
      ++padding;
    } else if (padding || !(g_ascii_isalnum(c) || c == '+' || c == '/')) {
      return false;
    }
  }
  return true;
}

}  // namespace

BuiltinAnswer allowed(json value) { return {true, std::move(value)}; }
BuiltinAnswer failed(std::string text) { return {false, std::move(text)}; }
BuiltinAnswer not_allowed(const std::string& group, const std::string& op) {
  return failed(group + "." + op + " not allowed");
}

BuiltinAnswer run_fs(const std::string& op, const json& args) {
  std::string error;
  if (op == "readFile" || op == "readTextFile") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    auto bytes = read_whole(*path, error);
    if (!bytes) return failed("Failed to read file: " + error);
    if (op == "readTextFile") {
      // A JSON string has to be UTF-8, so other contents are refused here instead of failing when
      // the answer is serialised. readFile takes any bytes, since it sends base64.
      if (!valid_utf8(*bytes)) return failed("Failed to read file: stream did not contain valid UTF-8");
      return allowed(std::move(*bytes));
    }
    return allowed(to_base64(*bytes));
  }
  if (op == "writeFile" || op == "writeTextFile") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    const std::string* data = string_arg(args, op == "writeFile" ? "data" : "text", error);
    if (!data) return failed(error);
    std::optional<std::string> refused;
    if (op == "writeTextFile") {
      refused = write_whole(*path, *data);
    } else {
      if (!is_base64(*data)) return failed("invalid argument `data`: expected base64 bytes");
      gsize size = 0;
      // The decoded buffer belongs to this code. write_whole only views it, so it is freed after
      // the write, whether that succeeded or not.
      guchar* bytes = g_base64_decode(data->c_str(), &size);
      refused = write_whole(*path, std::string_view(reinterpret_cast<const char*>(bytes), size));
      g_free(bytes);
    }
    if (refused) return failed("Failed to write file: " + *refused);
    return allowed(nullptr);
  }
  if (op == "readDir") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    std::error_code code;
    fs::directory_iterator it(*path, code), end;
    if (code) return failed("Failed to read folder: " + os_error(code));
    std::vector<json> entries;
    for (; it != end; it.increment(code)) {
      if (code) return failed("Failed to read folder: " + os_error(code));
      std::error_code ignored;
      // A list of pairs that each start with a string becomes a JSON object. The first two tests
      // follow links and the third does not: a link to a folder is both isDirectory and isSymlink,
      // and a dangling link is only isSymlink. A test that fails reads as false.
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(ignored)},
                         {"isFile", it->is_regular_file(ignored)},
                         {"isSymlink", it->is_symlink(ignored)}});
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop just as a
    // complete listing does; `code` tells the two apart.
    if (code) return failed("Failed to read folder: " + os_error(code));
    // Directory order is unspecified. Names are compared byte by byte, so "B" sorts before "a".
    std::sort(entries.begin(), entries.end(),
              [](const json& a, const json& b) { return a["name"] < b["name"]; });
    return allowed(json(std::move(entries)));
  }
  if (op == "copyFile" || op == "rename") {
    const std::string* from = string_arg(args, "from", error);
    if (!from) return failed(error);
    const std::string* to = string_arg(args, "to", error);
    if (!to) return failed(error);
    std::error_code code;
    if (op == "copyFile") {
      fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, code);
      if (code) return failed("Failed to copy file: " + os_error(code));
    } else {
      // On POSIX this replaces an existing file at `to`. Between two file systems it fails rather
      // than copying.
      fs::rename(*from, *to, code);
      if (code) return failed("Failed to rename: " + os_error(code));
    }
    return allowed(nullptr);
  }
  if (op == "mkdir") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    std::error_code code;
    if (flag_arg(args, "recursive")) {
      fs::create_directories(*path, code);
    } else if (!fs::create_directory(*path, code) && !code) {
      // create_directory returns false with no error when the folder is already there, so the
      // error is supplied here. With "recursive", an existing folder counts as success.
      code = std::make_error_code(std::errc::file_exists);
    }
    if (code) return failed("Failed to create folder: " + os_error(code));
    return allowed(nullptr);
  }
  if (op == "remove") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    // fs::remove and fs::remove_all treat a missing path as success, so the path is looked up
    // first to make that a failure. symlink_status looks at a link itself, which lets a dangling
    // link be removed.
    std::error_code code;
    (void)fs::symlink_status(*path, code);
    if (!code) {
      if (flag_arg(args, "recursive")) {
        fs::remove_all(*path, code);
      } else {
        // Removes a file, a link or an empty folder; a folder with contents fails here and needs
        // "recursive".
        fs::remove(*path, code);
      }
    }
    if (code) return failed("Failed to remove: " + os_error(code));
    return allowed(nullptr);
  }
  if (op == "exists") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    std::error_code ignored;
    // Follows links, so a dangling link answers false, as does a path that cannot be examined.
    return allowed(fs::exists(*path, ignored));
  }
  return not_allowed("fs", op);
}

// An empty optional is no refusal: it tells the caller that the toolkit has to carry out the
// operation. Anything not named here falls through to not_allowed, so a new operation stays
// refused until it is listed.
std::optional<BuiltinAnswer> run_plain_builtin(const Settings& settings, const std::string& group,
                                               const std::string& op, const json& args) {
  if (group == "app") {
    if (op == "getName") return allowed(settings.product_name);
    if (op == "getVersion") return allowed(settings.version);
    if (op == "getShellVersion") return allowed(kShellVersion);
    return not_allowed(group, op);
  }
  if (group == "fs") return run_fs(op, args);
  if (group == "notification") {
    if (op == "isPermissionGranted") return allowed(false);
    if (op == "requestPermission") return allowed("denied");
    return not_allowed(group, op);
  }
  if (group == "dialog" && (op == "open" || op == "save")) return std::nullopt;
  if (group == "shell" && op == "open") return std::nullopt;
  // Windows, processes, message dialogs and every group not offered.
  return not_allowed(group, op);
}

}  // namespace quarvel::shell::gtk
