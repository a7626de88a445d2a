#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quarvel::platform {

enum class HttpMethod { Get, Post };

// One plain-HTTP request without a body or headers of our own to
// http://host:port followed by `path`. Every connect, send and receive is
// bounded by `timeout`. Answers the response's status code (a body is not
// read), or nothing when no response arrived: refused, timed out, broken.
std::optional<int> http_request(HttpMethod method, const std::string& host, int port,
                                const std::string& path, std::chrono::milliseconds timeout);

}  // namespace quarvel::platform
