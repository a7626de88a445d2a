// A stand-in for the analysis server: the endpoints the shell uses and two
// pages that show every call the shell's menu makes into them.
//
// Environment:
//   QUARVEL_SECURITY_TOKEN        required, the 43-character token the shell made
//   QUARVEL_DEMO_HEALTH_DELAY_MS  optional: "/health" answers 503 until this
//                                 many milliseconds after start, so the splash
//                                 window's progress can be watched
//   QUARVEL_DEMO_READY_FILE       optional: "/health" answers 503 until this
//                                 file exists, so a test decides when
//   QUARVEL_DEMO_PAGE_DELAY_MS    optional: "/" answers this many milliseconds
//                                 late, an interface slower than the shell's
//                                 switch

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo_assets.h"

namespace {

constexpr int kPort = 8001;
constexpr size_t kTokenLength = 43;

bool url_safe_base64(const std::string& text) {
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

long delay_ms(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0) {
    std::cerr << "[demo-backend] " << name << " must be a number of milliseconds; ignoring it\n";
    return 0;
  }
  return value;
}

// When "/health" starts answering 200.
struct Readiness {
  std::chrono::steady_clock::time_point at;
  std::string file;  // empty: no file awaited

  bool reached() const {
    std::error_code error;
    return std::chrono::steady_clock::now() >= at && (file.empty() || std::filesystem::exists(file, error));
  }
};

struct Shutdown {
  std::mutex mutex;
  std::condition_variable requested;
  bool flag = false;

  void request() {
    std::lock_guard lock(mutex);
    flag = true;
    requested.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    requested.wait(lock, [this] { return flag; });
  }
};

// Whether this machine has the IPv6 loopback at all: where it has none,
// nobody can listen there either.
bool has_ipv6_loopback() {
  int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in6 where{};
  where.sin6_family = AF_INET6;
  where.sin6_addr = in6addr_loopback;
  bool bound = bind(probe, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  close(probe);
  return bound;
}

void serve_asset(httplib::Server& server, const std::string& path, std::string_view body,
                 const char* type, long delay = 0) {
  server.Get(path, [body, type, delay](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Our pages load only their own script and style.
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; script-src 'self'; style-src 'self'");
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(body), type);
  });
}

void add_routes(httplib::Server& server, Shutdown& shutdown, const Readiness& readiness) {
  server.Get("/health", [readiness](const httplib::Request&, httplib::Response& response) {
    if (!readiness.reached()) {
      response.status = 503;
      response.set_content("{\"status\":\"starting\"}", "application/json");
      return;
    }
    response.set_content("{\"status\":\"ok\"}", "application/json");
  });
  server.Post("/api/shutdown", [&shutdown](const httplib::Request&, httplib::Response& response) {
    std::cout << "[demo-backend] shutdown requested" << std::endl;
    response.set_header("Connection", "close");
    response.set_content("{\"status\":\"stopping\"}", "application/json");
    shutdown.request();
  });
  serve_asset(server, "/", index_html, "text/html; charset=utf-8", delay_ms("QUARVEL_DEMO_PAGE_DELAY_MS"));
  serve_asset(server, "/advanced_analysis", advanced_html, "text/html; charset=utf-8");
  serve_asset(server, "/demo.js", demo_js, "text/javascript; charset=utf-8");
  serve_asset(server, "/demo.css", demo_css, "text/css; charset=utf-8");
}

}  // namespace

int main() {
  const char* token = std::getenv("QUARVEL_SECURITY_TOKEN");
  if (token == nullptr) {
    std::cerr << "[demo-backend] QUARVEL_SECURITY_TOKEN is not set: start me through the shell; "
                 "refusing to start\n";
    return 2;
  }
  std::string value(token);
  if (value.size() != kTokenLength || !url_safe_base64(value)) {
    // The length is safe to say; the value never leaves this process.
    std::cerr << "[demo-backend] QUARVEL_SECURITY_TOKEN must be " << kTokenLength
              << " URL-safe Base64 characters, got " << value.size()
              << " characters; refusing to start\n";
    return 2;
  }

  Readiness readiness{std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms("QUARVEL_DEMO_HEALTH_DELAY_MS")), ""};
  if (const char* file = std::getenv("QUARVEL_DEMO_READY_FILE")) readiness.file = file;
  Shutdown shutdown;

  // Loopback only, on both address families when the machine has them.
  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto server = std::make_unique<httplib::Server>();
    // Reuse a port whose old connections linger, but never share it with a
    // second server, which the library's default (SO_REUSEPORT) would allow.
    server->set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    add_routes(*server, shutdown, readiness);
    if (server->bind_to_port(host, kPort)) {
      servers.push_back(std::move(server));
    } else if (std::string(host) == "127.0.0.1" || has_ipv6_loopback()) {
      // An address left to another program would serve our origin there.
      std::string shown = std::string(host) == "::1" ? "[::1]" : host;
      std::cerr << "[demo-backend] cannot listen on " << shown << ":" << kPort << " (is another program holding it?); refusing to start\n";
      return 1;
    }
  }

  std::vector<std::thread> threads;
  for (auto& server : servers) {
    threads.emplace_back([&server] { server->listen_after_bind(); });
  }
  std::cout << "[demo-backend] listening on http://localhost:" << kPort << std::endl;

  shutdown.wait();
  for (auto& server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  std::cout << "[demo-backend] stopped" << std::endl;
  return 0;
}
