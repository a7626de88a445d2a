#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quarvel::platform {

enum class HttpMethod { Get, Post };

// Why a request got no response.
enum class HttpFailure {
  Unresolved,  // the host's name did not resolve
  Refused,     // the connection was refused: nothing listens there
  Other,       // timed out, broken, or any other transport error
};

// The response's status code, or why none arrived.
struct HttpOutcome {
  std::optional<int> status;
  HttpFailure failure = HttpFailure::Other;  // only without a status
};

// One plain-HTTP request without a body or headers of our own to
// http://host:port followed by `path`. Every connect, send and receive is
// bounded by `timeout`. A body is not read.
HttpOutcome http_request(HttpMethod method, const std::string& host, int port, const std::string& path,
                         std::chrono::milliseconds timeout);

}  // namespace quarvel::platform
