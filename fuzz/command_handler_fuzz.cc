// The page command handler as the bridge calls it: the first line of the
// input is the command name, the rest the raw JSON arguments. Runs inside a
// temporary folder: the text-file commands only get relative paths that
// cannot leave it, and the preferences live there too.
//
// Checked on every input: exactly one answer (or the relaunch's exit), an
// error is always a text, every answer can be sent to the page as JSON, a
// file written reads back unchanged, and a language set is the one read back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "commands/handler.h"
#include "platform/registry.h"
#include "prefs/config.h"
#include "shell/testing/fake_shell.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace quarvel;

struct Answer {
  int count = 0;
  bool ok = false;
  json value;
};

struct World {
  fs::path root;
  fs::path work;  // the current folder while a command runs
  std::unique_ptr<platform::UserRegistry> registry = platform::open_user_registry();
  prefs::ConfigEnv env{*registry,
                       [this](const std::string& name) -> std::optional<std::string> {
                         if (name == "XDG_CONFIG_HOME") return (root / "config").string();
                         return std::nullopt;
                       },
                       [this]() -> std::optional<fs::path> { return root / "app" / "quarvel"; },
                       [](std::string_view) {}};
  commands::CommandServices services;
  int exits = 0;
  shell::testing::FakeShell shell{shell::StartupRecord{"/nonexistent/quarvel", {"--x"}, {}}};

  World() {
    char name[] = "/tmp/quarvel-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    root = name;
    work = root / "work";
    fs::create_directories(work);
    fs::create_directories(root / "app");
    if (chdir(work.c_str()) != 0) std::abort();
    // The text-file commands at once, on this thread: each call is answered
    // before the checks look at it (the shell runs them on its file worker).
    services.file_work = {};
    services.store.load = [this] { return prefs::load_config(env); };
    services.store.save = [this](const prefs::AppConfig& config) { return prefs::save_config(config, env); };
    services.relaunch.spawn = [](const std::string&, const std::vector<std::string>&,
                                 const std::vector<std::string>&, const std::string&) -> Result<void> {
      return {};  // nothing is started
    };
    services.relaunch.exit = [this](int status) {
      if (status != 0) std::abort();
      ++exits;
    };
  }

  ~World() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  Answer call(const std::string& command, json args) {
    auto answer = std::make_shared<Answer>();
    shell::Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.window_label = "main";
    invocation.page_url = "http://localhost:8001/";
    invocation.responder = shell::Responder([answer](bool ok, const json& value) {
      ++answer->count;
      answer->ok = ok;
      answer->value = value;
    });
    commands::dispatch_command(shell, std::move(invocation), services);
    return *answer;
  }

  void reset() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(work, ignored)) fs::remove_all(entry.path(), ignored);
    fs::remove_all(root / "config", ignored);
    exits = 0;
  }
};

// Whether a path stays inside the current folder.
bool contained(const json& value) {
  if (!value.is_string()) return true;  // refused before any file is touched
  const std::string& path = value.get_ref<const std::string&>();
  return path.empty() || (path[0] != '/' && path[0] != '~' && path.find("..") == std::string::npos);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\n');
  if (cut == std::string::npos) return 0;
  std::string command = input.substr(0, cut);
  // The bridge takes the name from a JSON string: always UTF-8.
  if (!quarvel::valid_utf8(command)) return 0;
  json args = json::parse(input.begin() + cut + 1, input.end(), nullptr, false);
  if (args.is_discarded()) return 0;  // the bridge answers these itself
  if (args.is_object() && !contained(args.value("path", json()))) return 0;

  Answer answer = world.call(command, args);
  if (command == "relaunch_app") {
    if (answer.count != 0 || world.exits != 1) std::abort();
  } else {
    if (answer.count != 1 || world.exits != 0) std::abort();
    if (!answer.ok && !answer.value.is_string()) std::abort();
    (void)answer.value.dump(-1, ' ', false, json::error_handler_t::strict);  // throws on bad UTF-8
  }

  if (answer.ok && command == "write_text_file") {
    const std::string& path = args["path"].get_ref<const std::string&>();
    const std::string& content = args["content"].get_ref<const std::string&>();
    if (file_bytes(path) != content) std::abort();
    Answer read = world.call("read_text_file", {{"path", path}});
    if (!read.ok || read.value != content) std::abort();
  }
  if (answer.ok && command == "set_app_language") {
    if (answer.value != args["language"]) std::abort();
    Answer got = world.call("get_app_language", json::object());
    if (!got.ok || got.value != args["language"]) std::abort();
  }
  world.reset();
  return 0;
}
