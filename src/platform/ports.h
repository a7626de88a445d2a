#pragma once

// Who listens on a TCP port of the loopback, and keeping a loopback address
// from everyone else.

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace quarvel::platform {

// The two addresses a name for this machine ("localhost") may stand for.
enum class Loopback { V4, V6 };  // 127.0.0.1, ::1

// The processes holding the listening sockets that take connections made
// to `address` on `port` (bound there, or to the wildcard of the address's
// family, or, for IPv4, to the IPv6 wildcard). `unidentified` is set when a
// listener's process could not be told (another user's).
struct PortListeners {
  std::vector<int> pids;
  bool unidentified = false;
  // (bound_on) Connections left on the address after a server there
  // closed: they keep a new bind from it for up to a minute (TIME_WAIT),
  // but a program that shares addresses may still bind there. Nobody's hold.
  bool lingering = false;
  bool empty() const { return pids.empty() && !unidentified; }
};
PortListeners listeners_on(Loopback address, int port);

// The processes holding sockets bound to `address`:`port` (or to the
// wildcard of the address's family) that do not listen yet but may at any
// time. `unidentified` is set for a holder whose process could not be told:
// another user's, or, where the system does not list such sockets, one that
// a trial bind shows is there.
PortListeners bound_on(Loopback address, int port);

// An address and port kept by this process without listening: connections
// there are refused at once and no other program can listen there. Closed
// when dropped, and never inherited by a program we start.
class PortHold {
 public:
  PortHold() = default;
  explicit PortHold(std::intptr_t socket) : socket_(socket) {}
  PortHold(PortHold&& other) noexcept;
  PortHold& operator=(PortHold&& other) noexcept;
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;
  ~PortHold();
  bool held() const { return socket_ >= 0; }

 private:
  std::intptr_t socket_ = -1;  // a socket descriptor or SOCKET
};

enum class HoldOutcome {
  Held,         // kept from now on
  InUse,        // something is bound there already
  Unavailable,  // the system has no such address (no IPv6): nobody can listen there
};
struct Hold {
  HoldOutcome outcome;
  PortHold hold;
};
Hold hold_port(Loopback address, int port);

}  // namespace quarvel::platform
