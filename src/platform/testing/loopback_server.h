#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::platform::testing {

// A minimal HTTP server on 127.0.0.1 for tests of the HTTP client, on every
// system. Each connection carries one request, answered with the status and
// a body of `body_size` bytes set for its path, or 404; then it is closed.
class LoopbackServer {
 public:
  struct Reply {
    int status = 200;
    std::size_t body_size = 0;
  };
  enum class Mode { Answering, Silent };  // Silent: connections queue, nobody answers

  explicit LoopbackServer(std::map<std::string, Reply> replies, Mode mode = Mode::Answering);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "METHOD path body-bytes" for each request answered so far.
  std::vector<std::string> requests() const;
  // Stops answering and closes the port; later connections are refused.
  void stop();

 private:
  void serve();
  void answer(std::intptr_t connection);

  std::map<std::string, Reply> replies_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace quarvel::platform::testing
