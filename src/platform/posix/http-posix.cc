/*
 * Sends one blocking HTTP request through cpp-httplib and reduces it to the status code, or
 * nullopt when no response came. The timeout bounds connecting, reading and writing separately,
 * not the call as a whole.
 */
#include <httplib.h>

#include "platform/http.h"

namespace quarvel::platform {

std::optional<int> http_request(HttpMethod method, const std::string& host, int port,
                                const std::string& path, std::chrono::milliseconds timeout) {
  httplib::Client client(host, port);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  if (method == HttpMethod::Post) {
    auto result = client.Post(path);
    if (!result) return std::nullopt;
    return result->status;
  }
  // The status line is the answer: the body is never read.
  std::optional<int> status;
  // Returning false cancels the request and turns Get's own result into an error, so only the
  // captured status tells whether a response arrived.
  client.Get(
      path,
      [&status](const httplib::Response& response) {
        status = response.status;
        return false;
      },
      [](const char*, size_t) { return false; });
  return status;
}

}  // namespace quarvel::platform
