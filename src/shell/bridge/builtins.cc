#include "shell/bridge/builtins.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "base/base64.h"
#include "platform/error.h"
#include "platform/files.h"
#include "shell/content_policy.h"
#include "shell/json_args.h"
#include "shell/shell.h"

namespace quarvel::shell::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string os_error(const std::error_code& error) { return platform::system_error_text(error); }

// A string argument, or why there is none.
const std::string* string_arg(const json& args, const char* key, std::string& error) {
  const std::string* value = find_string_arg(args, key);
  if (!value) {
    error = std::string("invalid argument `") + key + "`: expected a string";
  } else if (value->find('\0') != std::string::npos) {
    // The system's path calls stop at the first NUL, so "a.txt\0.png" would act on a.txt while the
    // page named something else.
    error = std::string("invalid argument `") + key + "`: contains a NUL byte";
    return nullptr;
  }
  return value;
}

// Bytes travel as base64, four characters for three bytes: the most a
// page can be answered.
constexpr std::uint64_t kMaxBytesAnswer = kMaxAnswerTextBytes / 4 * 3;

// An option of the wrong type reads like a missing one: a title of 3 gives "".
std::string text_option(const json& options, const char* key) {
  const std::string* value = find_string_arg(options, key);
  return value ? *value : "";
}

}  // namespace

BuiltinAnswer allowed(json value) { return {true, std::move(value)}; }
BuiltinAnswer failed(std::string text) { return {false, std::move(text)}; }
// Unknown operations get this answer too, so a page cannot tell a refused name from one that does
// not exist.
BuiltinAnswer not_allowed(const std::string& group, const std::string& op) {
  return failed(group + "." + op + " not allowed");
}

// Runs on the calling thread and blocks until the disk is done. It uses no shared state, which
// lets Core run it as a job away from the UI thread.
BuiltinAnswer run_fs(const std::string& op, const json& args) {
  std::string error;
  if (op == "readFile" || op == "readTextFile") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    // Each form has its own cap because base64 grows the bytes by a third. With an answer cap of
    // 2147483647, dividing by 4 gives 536870911 whole groups, and times 3 that is 1610612733 raw
    // bytes.
    auto read = op == "readFile" ? platform::read_file(platform::path_from_utf8(*path), kMaxBytesAnswer)
                                 : platform::read_utf8_file(platform::path_from_utf8(*path), kMaxAnswerTextBytes);
    if (!read) return failed("Failed to read file: " + read.error());
    if (op == "readFile") return allowed(base64_encode(*read));
    return allowed(std::move(*read));
  }
  if (op == "writeFile" || op == "writeTextFile") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    const std::string* data = string_arg(args, op == "writeFile" ? "data" : "text", error);
    if (!data) return failed(error);
    std::optional<std::string> bytes;
    if (op == "writeFile") {
      // Decoded before the file is opened, so bad base64 leaves an existing file as it was and
      // creates no new one.
      bytes = base64_decode(*data);
      if (!bytes) return failed("invalid argument `data`: expected base64 bytes");
    }
    auto written = platform::write_file(platform::path_from_utf8(*path), bytes ? *bytes : *data);
    if (!written) return failed("Failed to write file: " + written.error());
    return allowed(nullptr);
  }
  if (op == "readDir") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    std::error_code code;
    fs::directory_iterator it(platform::path_from_utf8(*path), code), end;
    // On failure the iterator equals `end`; without this check an unreadable folder would be
    // answered as an empty one.
    if (code) return failed("Failed to read folder: " + os_error(code));
    std::vector<json> entries;
    for (; it != end; it.increment(code)) {
      if (code) return failed("Failed to read folder: " + os_error(code));
      // An entry that vanishes meanwhile, or a link that leads nowhere, reads as false in these
      // fields instead of failing the whole listing.
      std::error_code ignored;
      // The folder and file questions follow links, so a link to a folder is both `isDirectory`
      // and `isSymlink`.
      entries.push_back({{"name", platform::path_to_utf8(it->path().filename())},
                         {"isDirectory", it->is_directory(ignored)},
                         {"isFile", it->is_regular_file(ignored)},
                         {"isSymlink", it->is_symlink(ignored)}});
    }
    // A failed increment turns the iterator into `end` and leaves the loop before the check inside
    // it runs. Without this one a partial listing would pass as complete.
    if (code) return failed("Failed to read folder: " + os_error(code));
    // The file system gives entries in no fixed order. Names compare by bytes, so "B" comes before
    // "a".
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
      fs::copy_file(platform::path_from_utf8(*from), platform::path_from_utf8(*to),
                    fs::copy_options::overwrite_existing, code);
      if (code) return failed("Failed to copy file: " + os_error(code));
    } else {
      // Like POSIX rename, this replaces an existing target file.
      fs::rename(platform::path_from_utf8(*from), platform::path_from_utf8(*to), code);
      if (code) return failed("Failed to rename: " + os_error(code));
    }
    return allowed(nullptr);
  }
  if (op == "mkdir") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    std::error_code code;
    // With `recursive`, missing parents are made and a folder that already exists is a success.
    if (flag_arg(args, "recursive")) {
      fs::create_directories(platform::path_from_utf8(*path), code);
    } else if (!fs::create_directory(platform::path_from_utf8(*path), code) && !code) {
      // create_directory returns false without an error when the folder is already there; the
      // plain form reports that as a failure.
      code = std::make_error_code(std::errc::file_exists);
    }
    if (code) return failed("Failed to create folder: " + os_error(code));
    return allowed(nullptr);
  }
  if (op == "remove") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    std::error_code code;
    // remove and remove_all treat a missing path as success, so the status is asked first to turn
    // it into an error. The link itself is examined, not its target, so a dangling link can still
    // be removed.
    const fs::path target = platform::path_from_utf8(*path);
    (void)fs::symlink_status(target, code);
    if (!code) {
      if (flag_arg(args, "recursive")) {
        fs::remove_all(target, code);
      } else {
        fs::remove(target, code);
      }
    }
    if (code) return failed("Failed to remove: " + os_error(code));
    return allowed(nullptr);
  }
  if (op == "exists") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    std::error_code ignored;
    // An error while looking, such as a parent folder that may not be searched, answers false.
    return allowed(fs::exists(platform::path_from_utf8(*path), ignored));
  }
  return not_allowed("fs", op);
}

// Cannot refuse a request: unusable options are skipped and the defaults stay.
FileDialogRequest file_dialog_request(const std::string& op, const json& options) {
  FileDialogRequest request;
  request.save = op == "save";
  // Saving wins over both flags, since a save dialog names a single file.
  request.folders = !request.save && flag_arg(options, "directory");
  request.multiple = !request.save && flag_arg(options, "multiple");
  request.title = text_option(options, "title");
  request.default_path = text_option(options, "defaultPath");
  const json* filters = find_arg(options, "filters");
  if (request.folders || !filters || !filters->is_array()) return request;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
    // An object without a name or extensions still becomes a filter, with those parts empty;
    // entries that are no objects are dropped.
    FileDialogRequest::Filter filter{text_option(entry, "name"), {}};
    if (const json* extensions = find_arg(entry, "extensions"); extensions && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
      }
    }
    request.filters.push_back(std::move(filter));
  }
  return request;
}

BuiltinOutcome run_builtin(const AppInfo& app, const std::string& open_pattern,
                           const std::string& group, const std::string& op, const json& args) {
  if (group == "app") {
    if (op == "getName") return allowed(app.name);
    if (op == "getVersion") return allowed(app.version);
    if (op == "getShellVersion") return allowed(kShellVersion);
    return not_allowed(group, op);
  }
  if (group == "notification") {
    if (op == "isPermissionGranted") return allowed(false);
    if (op == "requestPermission") return allowed("denied");
    return not_allowed(group, op);
  }
  if (group == "dialog" && (op == "open" || op == "save")) return file_dialog_request(op, args);
  if (group == "shell" && op == "open") {
    const std::string* text = find_string_arg(args, "text");
    if (!text || text->find('\0') != std::string::npos || !open_allowed(open_pattern, *text)) {
      return not_allowed(group, op);
    }
    return OpenRequest{*text};
  }
  // Windows, processes, message dialogs and every group not offered.
  return not_allowed(group, op);
}

}  // namespace quarvel::shell::bridge
