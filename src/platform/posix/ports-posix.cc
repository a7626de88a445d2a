/*
 * Answers two questions about a loopback port on Linux: which processes listen on it, and whether
 * this process can take it. The first joins two views of /proc: the socket tables give the inodes
 * listening on the port, and the descriptor links of each readable process show who holds those
 * inodes. The second binds a socket and hands it to a move-only owner that closes it when
 * destroyed, so the port stays taken as long as that owner lives.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "platform/ports.h"

namespace quarvel::platform {
namespace {

// The listening sockets of one table of /proc/net: each line's local
// address (hex, as the kernel keeps it), port and inode.
struct Listening {
  std::string address;
  unsigned long inode;
};

// A table that cannot be opened gives an empty list, because the first getline already fails.
std::vector<Listening> listening_on(const char* table, int port) {
  std::vector<Listening> found;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // The columns are split on white space; the paired queue and timer columns are joined by
    // colons and so count as one token each, which makes the inode the tenth.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
    // The port is in hex after the colon: "0100007F:1F90" gives address 0100007F and port 8080.
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    found.push_back({local.substr(0, colon), inode});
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

}  // namespace

PortListeners listeners_on(Loopback address, int port) {
  // A listener on the wildcard address also receives loopback connections, so it counts as well as
  // one on the exact address.
  const std::string any4 = kernel_hex("0.0.0.0", AF_INET), any6 = kernel_hex("::", AF_INET6);
  std::set<unsigned long> inodes;
  auto take = [&](const char* table, const std::set<std::string>& addresses) {
    for (const auto& listening : listening_on(table, port)) {
      if (addresses.count(listening.address)) inodes.insert(listening.inode);
    }
  };
  if (address == Loopback::V4) {
    take("/proc/net/tcp", {kernel_hex("127.0.0.1", AF_INET), any4});
    // Without an IPv4 listener, an IPv6 one on the wildcard takes IPv4 too.
    if (inodes.empty()) take("/proc/net/tcp6", {any6, kernel_hex("::ffff:127.0.0.1", AF_INET6)});
  } else {
    take("/proc/net/tcp6", {kernel_hex("::1", AF_INET6), any6});
  }
  PortListeners listeners;
  // Without a matching socket there is nothing to look up, and the walk through every process is
  // spared.
  if (inodes.empty()) return listeners;
  std::set<unsigned long> identified;
  std::set<int> pids;
  for (const auto& [inode, pid] : holders(inodes)) {
    identified.insert(inode);
    pids.insert(pid);
  }
  listeners.pids.assign(pids.begin(), pids.end());
  // Compares sockets, not processes: with two inodes of which only one was found in a process, 1 <
  // 2 reports that some listener is unknown.
  listeners.unidentified = identified.size() < inodes.size();
  return listeners;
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
