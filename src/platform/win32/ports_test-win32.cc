// Who listens on a loopback port, and keeping one from others, with real
// Winsock sockets on free ports of the loopback.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/ports.h"

namespace quarvel::platform {
namespace {

class Socket {
 public:
  Socket() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    WSACleanup();
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Binds to 127.0.0.1:`port` (0: any free one); the port, or -1.
  int bind_loopback(int port = 0) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<u_short>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return -1;
    int size = sizeof where;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&where), &size);
    return ntohs(where.sin_port);
  }
  bool listen() { return ::listen(socket_, 1) == 0; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

TEST(ListenersOn, TellsTheListeningProcessOfTheLoopback) {
  Socket listening;
  int port = listening.bind_loopback();
  ASSERT_GT(port, 0);
  // Bound without listening: nobody takes connections there.
  EXPECT_TRUE(listeners_on(Loopback::V4, port).empty());
  ASSERT_TRUE(listening.listen());
  EXPECT_TRUE(listeners_on(Loopback::V6, port).empty());
  auto found = listeners_on(Loopback::V4, port);
  ASSERT_FALSE(found.empty()) << "the listener was not seen";
  // Wine's table names no socket's process: the listener counts as not
  // identified there, which the launcher treats as another program's.
  if (found.pids.empty() && found.unidentified) GTEST_SKIP() << "this system does not name a socket's process";
  EXPECT_EQ(found.pids, std::vector<int>{static_cast<int>(GetCurrentProcessId())});
  EXPECT_FALSE(found.unidentified);
}

TEST(BoundOn, ASocketBoundWithoutListeningIsAHolderNobodyCanName) {
  Socket bound;
  int port = bound.bind_loopback();
  ASSERT_GT(port, 0);
  auto found = bound_on(Loopback::V4, port);
  EXPECT_TRUE(found.pids.empty());
  EXPECT_TRUE(found.unidentified);
  // Listening, it is a listener instead.
  ASSERT_TRUE(bound.listen());
  EXPECT_TRUE(bound_on(Loopback::V4, port).empty());
  int other;
  {
    Socket probe;
    other = probe.bind_loopback();
  }
  EXPECT_TRUE(bound_on(Loopback::V4, other).empty()) << "a free port";
}

TEST(HoldPort, KeepsAFreePortFromOthersAndTellsOneInUse) {
  int port;
  {
    Socket probe;
    port = probe.bind_loopback();
    ASSERT_GT(port, 0);
  }
  Hold hold = hold_port(Loopback::V4, port);
  ASSERT_EQ(hold.outcome, HoldOutcome::Held);
  EXPECT_TRUE(hold.hold.held());
  Socket other;
  EXPECT_EQ(other.bind_loopback(port), -1) << "another program bound beside the hold";
  EXPECT_TRUE(listeners_on(Loopback::V4, port).empty()) << "a hold does not listen";
  EXPECT_EQ(hold_port(Loopback::V4, port).outcome, HoldOutcome::InUse);

  // Dropped: the port is free again.
  hold.hold = PortHold();
  Socket after;
  EXPECT_EQ(after.bind_loopback(port), port);
}

}  // namespace
}  // namespace quarvel::platform
