#include "platform/http.h"

#include <gtest/gtest.h>

#include "platform/testing/loopback_server.h"

namespace quarvel::platform {
namespace {

using testing::LoopbackServer;
using namespace std::chrono_literals;

std::optional<int> get(int port, const std::string& path, std::chrono::milliseconds timeout = 2s) {
  return http_request(HttpMethod::Get, "localhost", port, path, timeout).status;
}
std::optional<int> post(int port, const std::string& path, std::chrono::milliseconds timeout = 2s) {
  return http_request(HttpMethod::Post, "localhost", port, path, timeout).status;
}

TEST(HttpRequest, AnswersTheStatusOfARealServer) {
  // A large body behind a non-200 status: the status alone is the answer.
  LoopbackServer server({{"/health", {503, 1 << 20}}, {"/api/shutdown", {200, 0}}});
  EXPECT_EQ(get(server.port(), "/health"), 503);
  EXPECT_EQ(post(server.port(), "/api/shutdown"), 200);
  EXPECT_EQ(get(server.port(), "/elsewhere"), 404);
  // No body is sent with either request.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /health 0", "POST /api/shutdown 0",
                                                         "GET /elsewhere 0"}));

  // Nobody listening any more: no response, at once, and the reason.
  int port = server.port();
  server.stop();
  for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
    HttpOutcome outcome = http_request(method, "localhost", port, "/health", 2s);
    EXPECT_EQ(outcome.status, std::nullopt);
    EXPECT_EQ(outcome.failure, HttpFailure::Refused);
  }
}

TEST(HttpRequest, AServerThatAcceptsAndNeverAnswersIsNoAnswer) {
  LoopbackServer silent({}, LoopbackServer::Mode::Silent);
  for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
    HttpOutcome outcome = http_request(method, "localhost", silent.port(), "/health", 100ms);
    EXPECT_EQ(outcome.status, std::nullopt);
    // Connected: neither an unknown name nor a refusal.
    EXPECT_EQ(outcome.failure, HttpFailure::Other);
  }
}

}  // namespace
}  // namespace quarvel::platform
