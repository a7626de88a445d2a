#include "shell/bridge/builtins.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/base64.h"
#include "base/utf8.h"
#include "platform/error.h"
#include "shell/content_policy.h"
#include "shell/json_args.h"

namespace quarvel::shell::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string os_error(int code) { return platform::system_error_text(code); }
std::string os_error(const std::error_code& error) { return os_error(error.value()); }

// A string argument, or why there is none.
const std::string* string_arg(const json& args, const char* key, std::string& error) {
  const std::string* value = find_string_arg(args, key);
  if (!value) {
    error = std::string("invalid argument `") + key + "`: expected a string";
  } else if (value->find('\0') != std::string::npos) {
    error = std::string("invalid argument `") + key + "`: contains a NUL byte";
    return nullptr;
  }
  return value;
}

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
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::error_code unknown;
  std::uintmax_t hint = fs::file_size(path, unknown);
  std::string bytes;
  bytes.resize(unknown ? 64 * 1024 : static_cast<size_t>(hint) + 1);
  size_t used = 0;
  for (;;) {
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

std::optional<std::string> write_whole(const std::string& path, std::string_view bytes) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return os_error(platform::last_error());
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return os_error(platform::last_error());
  }
  if (std::fclose(file.release()) != 0) return os_error(platform::last_error());
  return std::nullopt;
}

std::string text_option(const json& options, const char* key) {
  const std::string* value = find_string_arg(options, key);
  return value ? *value : "";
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
      if (!valid_utf8(*bytes)) return failed("Failed to read file: stream did not contain valid UTF-8");
      return allowed(std::move(*bytes));
    }
    return allowed(base64_encode(*bytes));
  }
  if (op == "writeFile" || op == "writeTextFile") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    const std::string* data = string_arg(args, op == "writeFile" ? "data" : "text", error);
    if (!data) return failed(error);
    std::optional<std::string> bytes;
    if (op == "writeFile") {
      bytes = base64_decode(*data);
      if (!bytes) return failed("invalid argument `data`: expected base64 bytes");
    }
    if (auto refused = write_whole(*path, bytes ? *bytes : *data)) {
      return failed("Failed to write file: " + *refused);
    }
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
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(ignored)},
                         {"isFile", it->is_regular_file(ignored)},
                         {"isSymlink", it->is_symlink(ignored)}});
    }
    if (code) return failed("Failed to read folder: " + os_error(code));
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
      code = std::make_error_code(std::errc::file_exists);
    }
    if (code) return failed("Failed to create folder: " + os_error(code));
    return allowed(nullptr);
  }
  if (op == "remove") {
    const std::string* path = string_arg(args, "path", error);
    if (!path) return failed(error);
    std::error_code code;
    (void)fs::symlink_status(*path, code);
    if (!code) {
      if (flag_arg(args, "recursive")) {
        fs::remove_all(*path, code);
      } else {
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
    return allowed(fs::exists(*path, ignored));
  }
  return not_allowed("fs", op);
}

FileDialogRequest file_dialog_request(const std::string& op, const json& options) {
  FileDialogRequest request;
  request.save = op == "save";
  request.folders = !request.save && flag_arg(options, "directory");
  request.multiple = !request.save && flag_arg(options, "multiple");
  request.title = text_option(options, "title");
  request.default_path = text_option(options, "defaultPath");
  const json* filters = find_arg(options, "filters");
  if (request.folders || !filters || !filters->is_array()) return request;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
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
  if (group == "fs") return run_fs(op, args);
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
