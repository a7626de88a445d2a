#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/ports.h"

namespace quarvel::platform {
namespace {

// The listening table of one address family, with each socket's process.
template <typename Table>
std::vector<unsigned char> listening_table(ULONG family, TCP_TABLE_CLASS kind = TCP_TABLE_OWNER_PID_LISTENER) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  // The table may grow between the two calls: ask again until it fits.
  for (int tries = 0; tries < 5; ++tries) {
    DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                       kind, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.resize(size);
  }
  return {};
}

// The port sits in the low 16 bits in network order, and the cast drops the upper half, which may
// hold anything. Port 8080 is 0x1F90: it is stored as 0x901F, and ntohs turns it back.
int port_of(DWORD network_order) { return ntohs(static_cast<u_short>(network_order)); }

// The static's initializer runs once, even with several threads. Its result is not reported: if
// startup failed, WSASocketW fails too and hold_port answers Unavailable.
void ensure_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Whether a connection (or what is left of one) has `port` as its local
// port on the address: those linger a while after a server has closed.
bool connections_on(Loopback address, int port) {
  if (address == Loopback::V4) {
    auto buffer = listening_table<MIB_TCPTABLE_OWNER_PID>(AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (buffer.empty()) return false;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      if (port_of(table->table[i].dwLocalPort) == port) return true;
    }
    return false;
  }
  auto buffer = listening_table<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, TCP_TABLE_OWNER_PID_CONNECTIONS);
  if (buffer.empty()) return false;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (port_of(table->table[i].dwLocalPort) == port) return true;
  }
  return false;
}

// Binds `s` to the loopback address and port; 0 or the Winsock error.
int bind_loopback(SOCKET s, Loopback address, int port) {
  int bound;
  if (address == Loopback::V4) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<u_short>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where);
  } else {
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_port = htons(static_cast<u_short>(port));
    where.sin6_addr = in6addr_loopback;
    bound = bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where);
  }
  return bound == 0 ? 0 : WSAGetLastError();
}

// Whether a plain socket could bind the address: one bound there refuses it.
bool trial_bind(Loopback address, int port) {
  int family = address == Loopback::V4 ? AF_INET : AF_INET6;
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return true;
  int error = bind_loopback(s, address, port);
  closesocket(s);
  return error != WSAEADDRINUSE && error != WSAEACCES;
}

}  // namespace

PortListeners listeners_on(Loopback address, int port) {
  std::set<int> pids;
  auto take_v4 = [&] {
    auto buffer = listening_table<MIB_TCPTABLE_OWNER_PID>(AF_INET);
    if (buffer.empty()) return;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      DWORD local = ntohl(row.dwLocalAddr);
      if (port_of(row.dwLocalPort) == port && (local == INADDR_LOOPBACK || local == INADDR_ANY)) {
        pids.insert(static_cast<int>(row.dwOwningPid));
      }
    }
  };
  // With `wildcard_only`, rows for ::1 are left out: a socket bound there cannot receive IPv4
  // connections.
  auto take_v6 = [&](bool wildcard_only) {
    auto buffer = listening_table<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
    if (buffer.empty()) return;
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
    static const unsigned char any[16] = {};
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      if (port_of(row.dwLocalPort) != port) continue;
      bool is_any = std::memcmp(row.ucLocalAddr, any, 16) == 0;
      bool is_loopback = std::memcmp(row.ucLocalAddr, loopback, 16) == 0;
      if (is_any || (!wildcard_only && is_loopback)) pids.insert(static_cast<int>(row.dwOwningPid));
    }
  };
  if (address == Loopback::V4) {
    take_v4();
    // Without an IPv4 listener, a dual-stack one on the IPv6 wildcard takes IPv4 too.
    if (pids.empty()) take_v6(true);
  } else {
    take_v6(false);
  }
  PortListeners listeners;
  for (int pid : pids) {
    // The System Idle Process stands for a listener the table could not name.
    if (pid == 0) {
      listeners.unidentified = true;
    } else {
      listeners.pids.push_back(pid);
    }
  }
  return listeners;
}

PortListeners bound_on(Loopback address, int port) {
  ensure_winsock();
  // The system's tables list no socket that is only bound: one is seen by
  // the bind it refuses, with nobody listening and no connection there.
  PortListeners bound;
  bound.lingering = connections_on(address, port);
  if (bound.lingering || trial_bind(address, port) || !listeners_on(address, port).empty()) return bound;
  bound.unidentified = true;
  return bound;
}

// -1 means that no socket is held. The source is left at -1, so only one of the two objects closes
// the socket.
PortHold::PortHold(PortHold&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}

PortHold& PortHold::operator=(PortHold&& other) noexcept {
  // Without this test, a self-move would close the socket and lose the hold.
  if (this != &other) {
    if (socket_ >= 0) closesocket(static_cast<SOCKET>(socket_));
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

PortHold::~PortHold() {
  if (socket_ >= 0) closesocket(static_cast<SOCKET>(socket_));
}

Hold hold_port(Loopback address, int port) {
  ensure_winsock();
  int family = address == Loopback::V4 ? AF_INET : AF_INET6;
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return {HoldOutcome::Unavailable, {}};
  // Exclusive: no other program may bind beside us, even with SO_REUSEADDR.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  int error = bind_loopback(s, address, port);
  if (error == 0) return {HoldOutcome::Held, PortHold(static_cast<std::intptr_t>(s))};
  closesocket(s);
  if (error == WSAEADDRNOTAVAIL || error == WSAEAFNOSUPPORT) return {HoldOutcome::Unavailable, {}};
  return {HoldOutcome::InUse, {}};
}

}  // namespace quarvel::platform
