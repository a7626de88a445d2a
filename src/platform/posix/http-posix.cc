#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/http.h"

namespace quarvel::platform {
namespace {

// The library says that the connection failed, not why: asked again here,
// by connecting to each address of the name without sending anything.
HttpFailure why_no_connection(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return HttpFailure::Unresolved;
  }
  bool refused = found != nullptr;
  for (addrinfo* address = found; address != nullptr && refused; address = address->ai_next) {
    int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      address->ai_protocol);
    if (fd < 0) {
      refused = false;
      break;
    }
    int error = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
      pollfd ready{fd, POLLOUT, 0};
      socklen_t size = sizeof error;
      if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1 ||
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = ETIMEDOUT;
      }
    }
    ::close(fd);
    refused = error == ECONNREFUSED;
  }
  ::freeaddrinfo(found);
  return refused ? HttpFailure::Refused : HttpFailure::Other;
}

}  // namespace

HttpOutcome http_request(HttpMethod method, const std::string& host, int port, const std::string& path,
                         std::chrono::milliseconds timeout) {
  httplib::Client client(host, port);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  httplib::Error error = httplib::Error::Success;
  if (method == HttpMethod::Post) {
    auto result = client.Post(path);
    if (result) return {result->status};
    error = result.error();
  } else {
    // The status line is the answer: the body is never read.
    std::optional<int> status;
    auto result = client.Get(
        path,
        [&status](const httplib::Response& response) {
          status = response.status;
          return false;
        },
        [](const char*, size_t) { return false; });
    if (status) return {status};
    error = result.error();
  }
  if (error == httplib::Error::Connection) return {std::nullopt, why_no_connection(host, port, timeout)};
  return {std::nullopt, HttpFailure::Other};
}

}  // namespace quarvel::platform
