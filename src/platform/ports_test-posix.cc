// Who listens on a loopback port, and keeping one from others, with real
// sockets on free ports of the loopback.

#include "platform/ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quarvel::platform {
namespace {

struct Socket {
  int fd = -1;
  explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

// Binds `socket` to `address`:`port` (0: any free one) and answers the port,
// or -1 with errno set.
int bind_to(const Socket& socket, const char* address, int port, bool reuse = false) {
  int on = 1;
  if (reuse) setsockopt(socket.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t size;
  if (std::string(address).find(':') == std::string::npos) {
    auto* where = reinterpret_cast<sockaddr_in*>(&storage);
    where->sin_family = AF_INET;
    where->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &where->sin_addr);
    size = sizeof *where;
  } else {
    auto* where = reinterpret_cast<sockaddr_in6*>(&storage);
    where->sin6_family = AF_INET6;
    where->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, address, &where->sin6_addr);
    size = sizeof *where;
  }
  if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&storage), size) != 0) return -1;
  getsockname(socket.fd, reinterpret_cast<sockaddr*>(&storage), &size);
  return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

bool ipv6_loopback() {
  Socket probe(AF_INET6);
  return probe.fd >= 0 && bind_to(probe, "::1", 0) > 0;
}

const std::vector<int> kUs{static_cast<int>(::getpid())};

TEST(ListenersOn, TellsTheListeningProcessForEachLoopbackAddress) {
  Socket v4(AF_INET);
  int port = bind_to(v4, "127.0.0.1", 0);
  ASSERT_GT(port, 0);
  // Bound without listening: nobody takes connections there.
  EXPECT_TRUE(listeners_on(Loopback::V4, port).empty());
  ASSERT_EQ(::listen(v4.fd, 1), 0);
  EXPECT_EQ(listeners_on(Loopback::V4, port).pids, kUs);
  EXPECT_FALSE(listeners_on(Loopback::V4, port).unidentified);
  EXPECT_TRUE(listeners_on(Loopback::V6, port).empty());
  EXPECT_TRUE(listeners_on(Loopback::V4, port == 65535 ? 1 : port + 1).empty());

  Socket any4(AF_INET);
  int any_port = bind_to(any4, "0.0.0.0", 0);
  ASSERT_EQ(::listen(any4.fd, 1), 0);
  EXPECT_EQ(listeners_on(Loopback::V4, any_port).pids, kUs) << "the IPv4 wildcard";

  if (!ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Socket v6(AF_INET6);
  int v6_port = bind_to(v6, "::1", 0);
  ASSERT_EQ(::listen(v6.fd, 1), 0);
  EXPECT_EQ(listeners_on(Loopback::V6, v6_port).pids, kUs);
  EXPECT_TRUE(listeners_on(Loopback::V4, v6_port).empty());

  // The IPv6 wildcard takes both, unless an IPv4 listener is there.
  Socket any6(AF_INET6);
  int dual = bind_to(any6, "::", 0);
  ASSERT_EQ(::listen(any6.fd, 1), 0);
  EXPECT_EQ(listeners_on(Loopback::V6, dual).pids, kUs);
  EXPECT_EQ(listeners_on(Loopback::V4, dual).pids, kUs);
}

// Whether this kernel lists sockets bound without listening; where it does
// not, such a socket is only seen by a bind it refuses, and not named.
bool bound_sockets_listed() {
  Socket probe(AF_INET);
  int port = bind_to(probe, "127.0.0.1", 0);
  return !bound_on(Loopback::V4, port).pids.empty();
}

TEST(BoundOn, TellsWhoIsBoundWithoutListeningOnEitherAddressOrAWildcard) {
  const bool listed = bound_sockets_listed();
  auto expect_us = [&](const PortListeners& bound, const char* what) {
    if (listed) {
      EXPECT_EQ(bound.pids, kUs) << what;
      EXPECT_FALSE(bound.unidentified) << what;
    } else {
      EXPECT_TRUE(bound.pids.empty() && bound.unidentified) << what;
    }
  };
  Socket v4(AF_INET);
  int port = bind_to(v4, "127.0.0.1", 0);
  ASSERT_GT(port, 0);
  expect_us(bound_on(Loopback::V4, port), "bound to 127.0.0.1");
  EXPECT_TRUE(bound_on(Loopback::V6, port).empty());
  // Listening, it is a listener, not a socket that may listen later.
  ASSERT_EQ(::listen(v4.fd, 1), 0);
  EXPECT_TRUE(bound_on(Loopback::V4, port).empty());

  Socket any4(AF_INET);
  expect_us(bound_on(Loopback::V4, bind_to(any4, "0.0.0.0", 0)), "bound to the IPv4 wildcard");
  if (listed) {
    // Reusing addresses, it lets a trial bind through: only a kernel that
    // lists it tells it.
    Socket reusing(AF_INET);
    EXPECT_EQ(bound_on(Loopback::V4, bind_to(reusing, "127.0.0.1", 0, true)).pids, kUs);
  }

  if (!ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Socket v6(AF_INET6);
  int v6_port = bind_to(v6, "::1", 0);
  expect_us(bound_on(Loopback::V6, v6_port), "bound to ::1");
  EXPECT_TRUE(bound_on(Loopback::V4, v6_port).empty());
  Socket any6(AF_INET6);
  int dual = bind_to(any6, "::", 0);
  expect_us(bound_on(Loopback::V6, dual), "bound to the IPv6 wildcard");
  expect_us(bound_on(Loopback::V4, dual), "the IPv6 wildcard binds IPv4 too");
}

TEST(BoundOn, ConnectionsLingeringAfterAServerClosedHoldNothing) {
  Socket server(AF_INET);
  int port = bind_to(server, "127.0.0.1", 0, true);
  ASSERT_EQ(::listen(server.fd, 1), 0);
  Socket client(AF_INET);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  int accepted = ::accept(server.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // The server's side closes first and lingers (TIME_WAIT) on the port.
  ::close(accepted);
  char byte;
  EXPECT_EQ(::read(client.fd, &byte, 1), 0);
  ::close(client.fd);
  client.fd = -1;
  ::close(server.fd);
  server.fd = -1;

  auto bound = bound_on(Loopback::V4, port);
  EXPECT_TRUE(bound.empty());
  EXPECT_TRUE(bound.lingering);
  EXPECT_TRUE(listeners_on(Loopback::V4, port).empty());
  EXPECT_EQ(hold_port(Loopback::V4, port).outcome, HoldOutcome::InUse) << "they keep a hold off";
  EXPECT_FALSE(bound_on(Loopback::V6, port).lingering);
}

TEST(HoldPort, KeepsTheAddressFromOthersAndRefusesConnections) {
  Socket probe(AF_INET);
  int port = bind_to(probe, "127.0.0.1", 0);
  ASSERT_GT(port, 0);
  ::close(probe.fd);
  probe.fd = -1;

  Hold hold = hold_port(Loopback::V4, port);
  ASSERT_EQ(hold.outcome, HoldOutcome::Held);
  EXPECT_TRUE(hold.hold.held());
  // Another program, reusing addresses as servers do, can neither bind nor listen there.
  Socket other(AF_INET);
  EXPECT_EQ(bind_to(other, "127.0.0.1", port, true), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  Socket other_any(AF_INET);
  EXPECT_EQ(bind_to(other_any, "0.0.0.0", port, true), -1);
  // A connection is refused at once.
  Socket client(AF_INET);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&where), sizeof where), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_TRUE(listeners_on(Loopback::V4, port).empty());
  // Held already, by us or anyone.
  EXPECT_EQ(hold_port(Loopback::V4, port).outcome, HoldOutcome::InUse);

  // Let go, the address is free again.
  hold.hold = PortHold();
  Socket after(AF_INET);
  EXPECT_EQ(bind_to(after, "127.0.0.1", port), port);

  if (ipv6_loopback()) {
    Socket v6(AF_INET6);
    int v6_port = bind_to(v6, "::1", 0);
    ASSERT_EQ(::listen(v6.fd, 1), 0);
    EXPECT_EQ(hold_port(Loopback::V6, v6_port).outcome, HoldOutcome::InUse);
  } else {
    EXPECT_EQ(hold_port(Loopback::V6, port).outcome, HoldOutcome::Unavailable);
  }
}

}  // namespace
}  // namespace quarvel::platform
