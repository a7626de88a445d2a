#pragma once

// Fake services for the launcher and close handler tests: every call lands in
// one timeline together with the fake shell's own calls, in order.

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/launch_context.h"
#include "server/locator.h"
#include "server/services.h"
#include "shell/testing/fake_shell.h"

namespace quarvel::server::testing {

class Recorder {
 public:
  explicit Recorder(shell::testing::FakeShell& shell) : shell_(shell) {}

  void note(const std::string& text) {
    std::lock_guard lock(mutex_);
    notes_.push_back({shell_.calls().size(), text});
  }

  // The shell's calls and ours, interleaved in the order they happened.
  std::vector<std::string> timeline() const {
    std::lock_guard lock(mutex_);
    auto calls = shell_.calls();
    std::vector<std::string> merged;
    size_t next_call = 0;
    for (const auto& [calls_before, text] : notes_) {
      while (next_call < calls_before && next_call < calls.size()) merged.push_back(calls[next_call++]);
      merged.push_back(text);
    }
    while (next_call < calls.size()) merged.push_back(calls[next_call++]);
    return merged;
  }

  // Status codes that successive health requests answer; past the end, the
  // last one again (nothing means no response, for the reason below).
  std::vector<std::optional<int>> health = {std::nullopt};
  platform::HttpFailure no_response = platform::HttpFailure::Other;
  std::optional<std::filesystem::path> exe;
  int next_pid = 4242;

  // The system as the identity checks see it: who listens where (a test
  // changes it as its story goes, e.g. in on_launch), what binding an
  // address would give, and who each process is.
  std::map<platform::Loopback, platform::PortListeners> listening;
  std::map<platform::Loopback, platform::PortListeners> bound;  // there, not listening
  std::map<platform::Loopback, platform::HoldOutcome> hold_outcome;  // missing: held
  bool server_running = true;
  std::map<int, int> parents;
  std::map<int, std::filesystem::path> executables;
  // Files reached by more than one path (a hard link, a linked folder),
  // or that are not on disk; any other path is a file of its own where it
  // exists (the processes' executables need not).
  std::map<std::filesystem::path, platform::FileIdentity> same_files;
  std::map<int, std::vector<std::string>> arguments;
  std::function<void(std::chrono::milliseconds)> on_sleep;
  std::vector<int> strangers;  // processes of another user
  std::vector<int> other_shells;
  std::optional<std::string> adopt_error;  // nothing: the handed-over server is taken
  std::function<void()> on_launch;  // unset: our server listens on 127.0.0.1
  std::function<void(int pid)> on_force_end;

  ServerServices services() {
    ServerServices s;
    s.log = [this](std::string_view line) { note("out " + std::string(line)); };
    s.log_error = [this](std::string_view line) { note("err " + std::string(line)); };
    s.current_exe = [this] { return exe; };
    s.launch = [this](const ServerLocation& location, const platform::Environment& environment,
                      const std::string& token) -> Result<platform::Process> {
      note("launch " + location.executable.string() + " in " + location.working_folder.string());
      launched_environment = environment;
      launched_token = token;
      if (on_launch) {
        on_launch();
      } else {
        // By default the server listens on 127.0.0.1 once started.
        listening[platform::Loopback::V4] = {{next_pid}};
        hold_outcome[platform::Loopback::V4] = platform::HoldOutcome::InUse;
      }
      return platform::Process(next_pid);
    };
    s.http.get = [this](const std::string& path) {
      std::optional<int> status = health[std::min(gets_, health.size() - 1)];
      ++gets_;
      note("get " + path + " -> " + (status ? std::to_string(*status) : "none"));
      return platform::HttpOutcome{status, no_response};
    };
    s.http.post = [this](const std::string& path) {
      note("post " + path);
      return platform::HttpOutcome{};
    };
    s.sleep = [this](std::chrono::milliseconds pause) {
      note("sleep " + std::to_string(pause.count()));
      if (on_sleep) on_sleep(pause);
    };
    s.force_end = [this](const platform::Process& p) {
      note("force_end " + std::to_string(p.pid()));
      if (on_force_end) on_force_end(p.pid());
    };
    // Looked for on a thread of its own: what it saw shows at the end.
    s.see_tree = [](const platform::Process& p, const std::string& token) {
      return platform::ProcessTree{{{p.pid() + 1, std::hash<std::string>{}(token)}}};
    };
    s.end_tree = [this](const platform::Process& p, const platform::ProcessTree& seen) {
      std::string members;
      for (const auto& member : seen.members) members += " " + std::to_string(member.pid);
      note("end_tree " + std::to_string(p.pid()) + " with" + members);
      seen_tree = seen;
    };
    s.wait_for_exit = [this](const platform::Process& p) { note("wait " + std::to_string(p.pid())); };
    s.end_by_image_name = [this](const std::vector<std::string>& names, const platform::OwnProcesses& ours) {
      for (const std::string& name : names) note("end_by_image_name " + name);
      ended_as_ours = ours;
    };
    s.is_running = [this](const platform::Process&) { return server_running; };
    s.listeners = [this](platform::Loopback address) { return listening[address]; };
    s.bound = [this](platform::Loopback address) { return bound[address]; };
    s.hold = [this](platform::Loopback address) {
      auto found = hold_outcome.find(address);
      auto outcome = found == hold_outcome.end() ? platform::HoldOutcome::Held : found->second;
      return platform::Hold{outcome, {}};
    };
    s.parent_of = [this](int pid) -> std::optional<int> {
      auto found = parents.find(pid);
      return found == parents.end() ? std::optional<int>(1) : found->second;
    };
    s.executable_of = [this](int pid) -> std::optional<std::filesystem::path> {
      auto found = executables.find(pid);
      if (found == executables.end()) return std::nullopt;
      return found->second;
    };
    s.file_identity = [this](const std::filesystem::path& path) -> std::optional<platform::FileIdentity> {
      std::error_code error;
      if (!same_files.count(path) && !std::filesystem::exists(path, error)) return std::nullopt;
      return file_at(path);
    };
    s.process_file = [this](int pid) -> std::optional<platform::FileIdentity> {
      auto found = executables.find(pid);
      if (found == executables.end()) return std::nullopt;
      return file_at(found->second);
    };
    s.arguments_of = [this](int pid) -> std::optional<std::vector<std::string>> {
      auto found = arguments.find(pid);
      if (found == arguments.end()) return std::nullopt;
      return found->second;
    };
    s.owned_by_us = [this](int pid) {
      return std::find(strangers.begin(), strangers.end(), pid) == strangers.end();
    };
    s.processes_running = [this](const std::filesystem::path&) { return other_shells; };
    s.adopt = [this](int pid, const std::string& token) -> Result<platform::Process> {
      note("adopt " + std::to_string(pid) + " " + token);
      if (adopt_error) return Error{*adopt_error};
      return platform::Process(pid);
    };
    return s;
  }

  platform::Environment launched_environment;
  std::string launched_token;
  platform::OwnProcesses ended_as_ours;
  platform::ProcessTree seen_tree;

 private:
  platform::FileIdentity file_at(const std::filesystem::path& path) const {
    auto found = same_files.find(path);
    if (found != same_files.end()) return found->second;
    return {1, std::hash<std::string>{}(path.lexically_normal().string())};
  }

  shell::testing::FakeShell& shell_;
  mutable std::mutex mutex_;
  std::vector<std::pair<size_t, std::string>> notes_;
  size_t gets_ = 0;
};

// A fake shell with the two startup windows, as the setup hook leaves them.
struct StartedShell {
  StartedShell() {
    shell::WindowDescription main;
    main.label = "main";
    main.visible = false;
    shell::WindowDescription splash;
    splash.label = "splashscreen";
    main_window = *shell.create_window(main);
    splash_window = *shell.create_window(splash);
    shell.manage(slot);
    shell.clear_calls();
  }

  LaunchContext context(std::string language = "fr") {
    return {splash_window, main_window, std::move(language), std::string(43, 'A'), slot,
            {"HOME=/home/user", "LANG=fr_FR.UTF-8"}, std::nullopt};
  }

  shell::testing::FakeShell shell;
  shell::WindowPtr main_window;
  shell::WindowPtr splash_window;
  std::shared_ptr<ServerProcessSlot> slot = std::make_shared<ServerProcessSlot>();
};

// A fresh folder under the system's temporary folder, removed at the end.
struct TempFolder {
  explicit TempFolder(const std::string& name) {
    path = std::filesystem::temp_directory_path() / ("quarvel-server-test-" + name + "-" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  // A process that ran in the folder may keep it on Windows for a moment
  // after it ended (its working folder is released with it).
  ~TempFolder() {
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::remove_all(path, error);
      if (!error) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Creates an (empty) file, with its folders.
  std::filesystem::path touch(const std::filesystem::path& relative) const {
    std::filesystem::create_directories((path / relative).parent_path());
    std::ofstream(path / relative) << "";
    return path / relative;
  }

  std::filesystem::path path;
};

// The text of a path (UTF-8) with each backslash doubled, as the quoted
// path form shows a plain path.
inline std::string doubled_backslashes(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  std::string doubled;
  for (char8_t c : text) {
    if (c == u8'\\') doubled += '\\';
    doubled += static_cast<char>(c);
  }
  return doubled;
}

}  // namespace quarvel::server::testing
