/*
 * Serves canned HTTP replies to tests from a background thread. The constructor binds and listens
 * before it starts that thread, so the port is known once it returns. The serving loop gives each
 * accepted connection a thread of its own, which reads one request, records it under the mutex and
 * sends the reply; the reply map is only read after construction and needs no lock. Stopping
 * raises a flag, joins the loop, which first joins its answering threads, and then closes the
 * listener.
 */
#include "platform/testing/loopback_server.h"

#ifdef _WIN32
#include <winsock2.h>
using socket_length = int;
constexpr int kSendFlags = 0;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_length = socklen_t;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client gone early is no signal
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace quarvel::platform::testing {
namespace {

void close_socket(std::intptr_t s) {
#ifdef _WIN32
  closesocket(static_cast<SOCKET>(s));
#else
  ::close(static_cast<int>(s));
#endif
}

#ifdef _WIN32
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
#endif

// The value of header `name` (lower case) in a request head, or "".
std::string header(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break ties the name to the start of a line, so "x-content-length" does not
  // match "content-length". Lowering keeps the length, so offsets found here also fit `head`.
  std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  // Skips the line break, the name and the colon: 17 characters for "content-length".
  std::size_t start = at + 3 + name.size();
  std::size_t end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

bool readable(std::intptr_t s, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{0, milliseconds * 1000};
  // A timeout and a failed select both give false. A connection closed by the peer counts as
  // readable, and recv then reports it.
  return select(static_cast<int>(s + 1), &set, nullptr, nullptr, &wait) > 0;
}

}  // namespace

LoopbackServer::LoopbackServer(std::map<std::string, Reply> replies, Mode mode)
    : replies_(std::move(replies)) {
#ifdef _WIN32
  // Static, so start-up runs once per process, ahead of the first socket call.
  static Winsock winsock;
#endif
  listener_ = static_cast<std::intptr_t>(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the system picks a free one, which getsockname reads back.
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 64);
  socket_length length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (mode == Mode::Answering) thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  stopping_ = true;
  // Joined before the listener is closed, so the loop never polls a closed socket. A second call
  // finds nothing to join or close.
  if (thread_.joinable()) thread_.join();
  if (listener_ != -1) close_socket(listener_);
  listener_ = -1;
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  std::vector<std::thread> answering;
  while (!stopping_) {
    // The short wait lets the loop notice `stopping_` when no client comes.
    if (!readable(listener_, 20)) continue;
    auto connection = static_cast<std::intptr_t>(accept(listener_, nullptr, nullptr));
    if (connection == -1) continue;
    // Each connection answered on its own, as a real server does: a client
    // that holds one without reading must not hold up the next request.
    answering.emplace_back([this, connection] {
      answer(connection);
      close_socket(connection);
    });
  }
  // These threads use this object's members, so they must end before stop() can return.
  for (auto& thread : answering) thread.join();
}

void LoopbackServer::answer(std::intptr_t connection) {
  std::string received;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (!readable(connection, 2000)) return;
    int got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  // Keeps the last header's own line break, which header() needs to find its end.
  std::string head = received.substr(0, head_end + 2);
  // Without the header the text is empty and the length becomes 0, so no body is awaited.
  std::size_t body = std::strtoul(header(head, "content-length").c_str(), nullptr, 10);
  // The 4 is the blank line's "\r\n\r\n": with the head ending at 100 and a body of 5, this reads
  // until 109 bytes are there.
  while (received.size() < head_end + 4 + body) {
    if (!readable(connection, 2000)) return;
    int got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  // The request line: METHOD SP path SP version.
  std::size_t space = head.find(' ');
  std::size_t second = head.find(' ', space + 1);
  std::string method = head.substr(0, space);
  std::string path = head.substr(space + 1, second - space - 1);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply goes out, so a client that has its answer finds its request
    // listed.
    requests_.push_back(method + " " + path + " " + std::to_string(body));
  }
  auto found = replies_.find(path);
  Reply reply = found == replies_.end() ? Reply{404, 0} : found->second;
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Length: " +
                         std::to_string(reply.body_size) + "\r\nConnection: close\r\n\r\n" +
                         std::string(reply.body_size, 'x');
  // Bounded: a client that keeps the connection without reading the body
  // (wine's WinHTTP after the status alone) must not hold the server, and
  // with it the test's stop, for ever.
#ifdef _WIN32
  DWORD limit = 2000;
#else
  timeval limit{2, 0};
#endif
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  std::size_t sent = 0;
  while (sent < response.size()) {
    int put = send(connection, response.data() + sent, static_cast<int>(response.size() - sent),
                   kSendFlags);
    if (put <= 0) return;  // the client went away without reading
    sent += static_cast<std::size_t>(put);
  }
}

}  // namespace quarvel::platform::testing
