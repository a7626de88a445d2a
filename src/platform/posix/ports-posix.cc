#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ports.h"

namespace quarvel::platform {
namespace {

// The sockets of one table of /proc/net whose local port is `port`: each
// line's local address (hex, as the kernel keeps it), inode and state.
struct Entry {
  std::string address;
  unsigned long inode;
  bool listening;
};

std::vector<Entry> sockets_on(const char* table, int port) {
  std::vector<Entry> found;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    found.push_back({local.substr(0, colon), inode, state == "0A"});  // 0A: LISTEN
  }
  return found;
}

// The addresses as /proc/net shows them: 32-bit words in the host's order.
std::string kernel_hex(const void* bytes, size_t size) {
  std::string hex;
  const auto* words = static_cast<const std::uint32_t*>(bytes);
  char word[9];
  for (size_t i = 0; i < size / 4; ++i) {
    snprintf(word, sizeof word, "%08X", static_cast<unsigned>(words[i]));
    hex += word;
  }
  return hex;
}

std::string kernel_hex(const char* text, int family) {
  unsigned char bytes[16] = {};
  inet_pton(family, text, bytes);
  return kernel_hex(bytes, family == AF_INET ? 4 : 16);
}

// The sockets' inodes mapped to the processes holding them, among the
// processes this user may look into.
std::set<std::pair<unsigned long, int>> holders(const std::set<unsigned long>& inodes) {
  // A set of pairs, since one process may hold a socket through several descriptors and several
  // processes may share one socket after a fork.
  std::set<std::pair<unsigned long, int>> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    std::string fds = std::string("/proc/") + entry->d_name + "/fd";
    DIR* folder = ::opendir(fds.c_str());
    // Processes whose descriptors we may not list are skipped; their sockets then stay without a
    // holder and show up as unidentified in listeners_on.
    if (!folder) continue;
    while (dirent* fd = ::readdir(folder)) {
      char target[64];
      // readlinkat does not terminate the text, so one byte is kept free for the zero. The "." and
      // ".." entries are not links and fail here.
      ssize_t length = ::readlinkat(dirfd(folder), fd->d_name, target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
        found.insert({inode, static_cast<int>(pid)});
      }
    }
    ::closedir(folder);
  }
  ::closedir(proc);
  return found;
}

PortListeners identify(const std::set<unsigned long>& inodes) {
  PortListeners listeners;
  if (inodes.empty()) return listeners;
  std::set<unsigned long> identified;
  std::set<int> pids;
  for (const auto& [inode, pid] : holders(inodes)) {
    identified.insert(inode);
    pids.insert(pid);
  }
  listeners.pids.assign(pids.begin(), pids.end());
  listeners.unidentified = identified.size() < inodes.size();
  return listeners;
}

// The addresses of one family whose sockets hold a loopback address's port:
// the address itself, and those that bind it too (its family's wildcard; for
// IPv4, the IPv6 wildcard and the IPv4 address mapped into IPv6).
struct Family {
  int family;
  const char* table;
  std::vector<const char*> addresses;
};

std::vector<Family> families_holding(Loopback address) {
  if (address == Loopback::V6) return {{AF_INET6, "/proc/net/tcp6", {"::1", "::"}}};
  return {{AF_INET, "/proc/net/tcp", {"127.0.0.1", "0.0.0.0"}},
          {AF_INET6, "/proc/net/tcp6", {"::", "::ffff:127.0.0.1"}}};
}

// TCP_BOUND_INACTIVE: the state that asks the kernel's socket diagnostics
// for sockets bound without listening (Linux 6.8 on; older kernels ignore it).
constexpr unsigned kBoundInactive = 13;
constexpr unsigned char kListen = 10;

// The inodes of the sockets of `family` bound to `port` on its addresses
// that do not listen, as the socket diagnostics list them.
void bound_inactive(const Family& family, int port, std::set<unsigned long>& inodes) {
  int link = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (link < 0) return;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = static_cast<std::uint8_t>(family.family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << kBoundInactive;
  const size_t size = family.family == AF_INET ? 4 : 16;
  std::vector<std::array<unsigned char, 16>> wanted;
  for (const char* text : family.addresses) {
    std::array<unsigned char, 16> bytes{};
    inet_pton(family.family, text, bytes.data());
    wanted.push_back(bytes);
  }
  if (::send(link, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char buffer[16384];
    for (bool done = false; !done;) {
      ssize_t got = ::recv(link, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const size_t size_got = static_cast<size_t>(got);
      for (size_t at = 0; at + sizeof(nlmsghdr) <= size_got;) {
        auto* message = reinterpret_cast<nlmsghdr*>(buffer + at);
        if (message->nlmsg_len < sizeof(nlmsghdr) || at + message->nlmsg_len > size_got) break;
        at += NLMSG_ALIGN(message->nlmsg_len);
        if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        if (ntohs(socket->id.idiag_sport) != port || socket->idiag_state == kListen) continue;
        for (const auto& bytes : wanted) {
          if (std::memcmp(socket->id.idiag_src, bytes.data(), size) == 0) inodes.insert(socket->idiag_inode);
        }
      }
    }
  }
  ::close(link);
}

// Whether a socket that reuses addresses, as servers do, could bind there.
bool trial_bind(const Family& place, int port) {
  const char* text = place.addresses.front();
  int fd = ::socket(place.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t length;
  if (place.family == AF_INET) {
    auto* where = reinterpret_cast<sockaddr_in*>(&storage);
    where->sin_family = AF_INET;
    where->sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, text, &where->sin_addr);
    length = sizeof *where;
  } else {
    auto* where = reinterpret_cast<sockaddr_in6*>(&storage);
    where->sin6_family = AF_INET6;
    where->sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, text, &where->sin6_addr);
    length = sizeof *where;
  }
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 || errno != EADDRINUSE;
  ::close(fd);
  return bound;
}

}  // namespace

PortListeners listeners_on(Loopback address, int port) {
  const std::string any4 = kernel_hex("0.0.0.0", AF_INET), any6 = kernel_hex("::", AF_INET6);
  std::set<unsigned long> inodes;
  auto take = [&](const char* table, const std::set<std::string>& addresses) {
    for (const auto& entry : sockets_on(table, port)) {
      if (entry.listening && addresses.count(entry.address)) inodes.insert(entry.inode);
    }
  };
  if (address == Loopback::V4) {
    take("/proc/net/tcp", {kernel_hex("127.0.0.1", AF_INET), any4});
    // Without an IPv4 listener, an IPv6 one on the wildcard takes IPv4 too.
    if (inodes.empty()) take("/proc/net/tcp6", {any6, kernel_hex("::ffff:127.0.0.1", AF_INET6)});
  } else {
    take("/proc/net/tcp6", {kernel_hex("::1", AF_INET6), any6});
  }
  return identify(inodes);
}

PortListeners bound_on(Loopback address, int port) {
  const std::vector<Family> families = families_holding(address);
  std::set<unsigned long> inodes;
  bool lingering = false;
  for (const Family& family : families) {
    bound_inactive(family, port, inodes);
    std::set<std::string> addresses;
    for (const char* text : family.addresses) addresses.insert(kernel_hex(text, family.family));
    for (const auto& entry : sockets_on(family.table, port)) {
      lingering = lingering || (!entry.listening && addresses.count(entry.address));
    }
  }
  PortListeners bound = identify(inodes);
  bound.lingering = lingering;
  // Where the kernel does not list them: a bind that even a reusing socket
  // cannot make, with nobody listening there and no connection lingering
  // on the port, is refused by a socket bound there.
  if (!bound.empty() || lingering || trial_bind(families.front(), port)) return bound;
  if (!listeners_on(address, port).empty()) return bound;
  bound.unidentified = true;
  return bound;
}

// The source is left at -1, which the destructor skips, so each descriptor is closed once.
PortHold::PortHold(PortHold&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}

PortHold& PortHold::operator=(PortHold&& other) noexcept {
  if (this != &other) {
    if (socket_ >= 0) ::close(static_cast<int>(socket_));
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

PortHold::~PortHold() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

Hold hold_port(Loopback address, int port) {
  int family = address == Loopback::V4 ? AF_INET : AF_INET6;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {HoldOutcome::Unavailable, {}};
  // No SO_REUSEADDR: with it, another program could bind beside us.
  int bound;
  if (address == Loopback::V4) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  } else {
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_port = htons(static_cast<std::uint16_t>(port));
    where.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  }
  // The socket is bound but never listens: that is enough to occupy the port, while connections to
  // it are refused.
  if (bound == 0) return {HoldOutcome::Held, PortHold(fd)};
  // Saved before close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  // These two mean the loopback address or its family does not exist on this machine; every other
  // bind error is reported as in use.
  if (error == EADDRNOTAVAIL || error == EAFNOSUPPORT) return {HoldOutcome::Unavailable, {}};
  return {HoldOutcome::InUse, {}};
}

}  // namespace quarvel::platform
