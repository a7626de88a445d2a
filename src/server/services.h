#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"

namespace quarvel::server {

struct ServerLocation;

// Requests to the analysis server; each answers the response's status code,
// or nothing when no response arrived (refused, timed out, broken).
struct HttpClient {
  std::function<std::optional<int>(const std::string& path)> get;
  std::function<std::optional<int>(const std::string& path)> post;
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
  std::function<void(const platform::Process&)> wait_for_exit;
  std::function<void(const std::string& image_name)> end_by_image_name;
};

// The real ones: log lines, the system's processes, the server on port 8001.
ServerServices default_services();

}  // namespace quarvel::server
