#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/new_names.h"

namespace quarvel::platform {
namespace posix {

Result<bool> move_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return Error{system_error_text(errno)};
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace posix

Result<bool> create_new_file(const std::filesystem::path& path) {
  // 0666: the umask decides, as for any new file of the user's.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Error{system_error_text(errno)};
  }
  ::close(fd);
  return true;
}

Result<bool> move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno == EINVAL || errno == ENOSYS) return posix::move_by_link(from, to);
  return Error{system_error_text(errno)};
}

}  // namespace quarvel::platform
