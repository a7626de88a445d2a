// Started detached by platform_tests: writes to the file named by its
// argument its process id, the message it inherited ("-" for none), whether
// a second look found it again, and what is left of it (descriptors above
// the standard three, the variable naming it); then waits to be ended.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/detached.h"

int main(int argc, char** argv) {
  auto message = quarvel::platform::take_inherited_message();
  bool again = quarvel::platform::take_inherited_message().has_value();
  int extra = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != dirfd(fds)) ++extra;
    }
    closedir(fds);
  }
  if (argc < 2) return 2;
  const std::string path = argv[1];
  {
    std::ofstream out(path + ".part");
    out << getpid() << "\n"
        << (message ? *message : "-") << "\n"
        << (again ? "again" : "once") << "\n"
        << "descriptors " << extra << "\n"
        << "variable " << (std::getenv("QUARVEL_INHERITED_FD") ? "set" : "unset") << "\n";
  }
  std::rename((path + ".part").c_str(), path.c_str());
  sleep(30);
  return 0;
}
