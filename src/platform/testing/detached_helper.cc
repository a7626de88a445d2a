// Started detached by platform_tests: writes to the file named by its
// argument its process id, the message it inherited ("-" for none), whether
// a second look found it again, and what is left of it (descriptors above
// the standard three, the variable naming it); then waits to be ended.
// With --end-own-name, it asks to end every process with its own image name
// and exits 0 if it is still there to do so.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/detached.h"
#include "platform/exe.h"
#include "platform/process.h"
#include "platform/process_info.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--end-own-name") {
    auto self = quarvel::platform::current_exe();
    if (!self) return 3;
    // Its own file would make it ours.
    auto file = quarvel::platform::file_identity(*self);
    if (!file) return 3;
    quarvel::platform::end_processes_by_image_name({self->filename().string()}, {{*file}, "", ""});
    return 0;
  }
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
