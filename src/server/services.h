#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "base/result.h"
#include "platform/http.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace quarvel::server {

struct ServerLocation;

// Requests to the analysis server; each answers the response's status code,
// or why no response arrived (the name did not resolve, refused, other).
struct HttpClient {
  std::function<platform::HttpOutcome(const std::string& path)> get;
  std::function<platform::HttpOutcome(const std::string& path)> post;
};

// A client for http://host:port in which every connect, send and receive is
// bounded by `timeout`.
HttpClient http_client(std::string host, int port, std::chrono::milliseconds timeout);

// Everything the launcher and the close handler reach outside themselves, so
// that tests can put fakes in.
struct ServerServices {
  std::function<void(std::string_view)> log;        // a line on standard output
  std::function<void(std::string_view)> log_error;  // a line on standard error
  std::function<std::optional<std::filesystem::path>()> current_exe;
  std::function<Result<platform::Process>(const ServerLocation&, const platform::Environment&,
                                          const std::string& token)>
      launch;
  HttpClient http;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(const platform::Process&)> force_end;
  // What the server started (what descends from it or carries its token),
  // and its end with all of that and its group.
  std::function<platform::ProcessTree(const platform::Process&, const std::string& token)> see_tree;
  std::function<void(const platform::Process&, const platform::ProcessTree&)> end_tree;
  std::function<void(const platform::Process&)> wait_for_exit;
  std::function<void(const std::vector<std::string>& image_names, const platform::OwnProcesses& ours)>
      end_by_image_name;

  // Who serves the server's port, and who a process is: to make sure the
  // server that answers is the one we started.
  std::function<bool(const platform::Process&)> is_running;
  std::function<platform::PortListeners(platform::Loopback)> listeners;  // on the server's port
  std::function<platform::PortListeners(platform::Loopback)> bound;      // there, not listening yet
  std::function<platform::Hold(platform::Loopback)> hold;               // the server's port
  std::function<std::optional<int>(int pid)> parent_of;
  std::function<std::optional<std::filesystem::path>(int pid)> executable_of;
  std::function<std::optional<platform::FileIdentity>(int pid)> process_file;
  std::function<std::optional<std::vector<std::string>>(int pid)> arguments_of;
  std::function<std::optional<platform::FileIdentity>(const std::filesystem::path&)> file_identity;
  std::function<bool(int pid)> owned_by_us;  // runs as the current user
  std::function<std::vector<int>(const std::filesystem::path&)> processes_running;
  // A running server handed over by the shell we relaunched from.
  std::function<Result<platform::Process>(int pid, const std::string& token)> adopt;
};

// The real ones: log lines, the system's processes, the server on port 8001.
ServerServices default_services();

}  // namespace quarvel::server
