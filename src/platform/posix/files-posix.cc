// Whole-file reads and writes on Linux.
//
// Reads: stat() first, so a device, pipe or socket is refused without being
// opened; the open is non-blocking, so a pipe put in the file's place in
// between is refused by fstat() instead of waiting for a writer. The size is
// checked against the caller's bound and the machine's memory before the
// buffer is made, and the buffer never grows past the bound.
//
// Writes: the file is first opened for writing without truncating it, which
// makes every check a truncating open makes (permission, read-only or
// immutable file, read-only file system). Then one of three ways:
// - a new file is written unnamed (O_TMPFILE) in its folder, its data made
//   durable, and linked in: a failure or a kill leaves nothing;
// - a plain file (one link, the writer's own, no extended attributes) is
//   replaced the same way: the unnamed file gets its mode and group, its
//   data is made durable, then it is linked under a temporary name and
//   renamed over the file at once. Only a kill between those two calls can
//   leave the temporary file (with the data still to write back, the rename
//   itself could take a file system's whole flush of it), and the next
//   write of the file removes it;
// - any other file (another owner's, hard links, extended attributes, a
//   folder the writer may not write), and a disk too full for a second copy,
//   is written in place, after the space it grows to has been reserved
//   (fallocate): no space and the file-size limit are then met before any
//   old byte is overwritten. Where nothing can be reserved, the part past
//   the old end goes first and is taken back if it fails. A device error or
//   a kill while the old bytes are overwritten can still cut such a file.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/posix/regular_file.h"
#include "platform/temp_name.h"

namespace quarvel::platform {
namespace posix {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

void blocking(int fd) {
  // Only the open had to be non-blocking; reads and writes of a regular
  // file then behave as usual (some file systems do honour the flag).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

OpenedFile open_regular_for_reading(const char* path, bool follow_link) {
  OpenedFile file;
  auto check = [&file]() {
    if (S_ISLNK(file.info.st_mode)) file.error = ELOOP;
    else if (S_ISDIR(file.info.st_mode)) file.error = EISDIR;
    else if (!S_ISREG(file.info.st_mode)) file.not_regular = true;
    return file.error == 0 && !file.not_regular;
  };
  if ((follow_link ? ::stat(path, &file.info) : ::lstat(path, &file.info)) != 0) {
    file.error = errno;
    return file;
  }
  if (!check()) return file;
  file.fd = Fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
  if (!file.fd) {
    file.error = errno;
  } else if (::fstat(file.fd.get(), &file.info) != 0) {
    file.error = errno;
    file.fd = Fd();
  } else if (!check()) {
    file.fd = Fd();
  } else {
    blocking(file.fd.get());
  }
  return file;
}

}  // namespace posix

namespace {

using posix::Fd;

Error os_error(int code) { return Error{system_error_text(code)}; }

bool has_nul(const std::string& name) { return name.find('\0') != std::string::npos; }

// All the memory and swap there is: a file larger than that can never be held.
std::uint64_t holdable_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return UINT64_MAX;
  return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
}

Result<void> resize(std::string& bytes, std::uint64_t size) {
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return os_error(ENOMEM);
  } catch (const std::length_error&) {
    return os_error(ENOMEM);
  }
  return {};
}

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, which ends
// the process unless handled; handled, the write fails with EFBIG. A handler
// rather than SIG_IGN: programs the shell starts get the default again.
void handle_file_size_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
  });
}

// 0, or the system's code of the first failed write.
int write_all(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t done = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(done));
    offset += done;
  }
  return 0;
}

std::string folder_of(const std::string& name) {
  std::size_t cut = name.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : name.substr(0, cut);
}

// The data of `fd` on the disk, before a name is given to it: 0 or the
// system's code. A file system that cannot sync at all counts as done.
int durable(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL ? 0 : errno;
  }
  return 0;
}

// Removes what a writer killed between the link and the rename left beside
// `target`: entries of a name temporary_sibling gives for it that are
// regular files of one link, the writer's own. Anything else is left alone,
// and a failure here leaves the write to go on.
void remove_leftovers(const std::string& target) {
  std::size_t cut = target.find_last_of('/');
  const std::string file = cut == std::string::npos ? target : target.substr(cut + 1);
  DIR* folder = ::opendir(folder_of(target).c_str());
  if (!folder) return;
  const int fd = ::dirfd(folder);
  while (const struct dirent* entry = ::readdir(folder)) {
    if (!temporary_sibling_name(entry->d_name, file)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_nlink == 1 && info.st_uid == ::geteuid()) {
      ::unlinkat(fd, entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

// Where a truncating open would create the file: through a dangling link.
std::string final_name(std::string name) {
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) break;
    std::string next(target, static_cast<std::size_t>(length));
    std::size_t cut = name.find_last_of('/');
    if (next[0] != '/' && cut != std::string::npos) next = name.substr(0, cut + 1) + next;
    name = std::move(next);
  }
  return name;
}

// An unnamed file in `folder`, or -1 with errno set.
Fd unnamed_file_in(const std::string& folder, mode_t mode) {
  return Fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
}

int link_unnamed(int fd, const std::string& name) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Puts the unnamed file in the place of `target`: linked under a temporary
// name, then renamed over it. 0 or the system's code.
int link_over(int fd, const std::string& target) {
  std::string temporary = temporary_sibling(target).native();
  if (int error = link_unnamed(fd, temporary)) return error;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return error;
  }
  return 0;
}

// Without unnamed files (an old kernel, some file systems): the file is made
// under its name and removed again if the write fails.
Result<void> create_named(const std::string& target, std::string_view bytes) {
  Fd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file) return os_error(errno);
  if (int error = write_all(file.get(), bytes, 0)) {
    ::unlink(target.c_str());
    return os_error(error);
  }
  return {};
}

Result<void> create(const std::string& name, std::string_view bytes, bool follow_link) {
  std::string target = follow_link ? final_name(name) : name;
  remove_leftovers(target);
  // Mode 0666 less the umask, owner and group as for any new file.
  Fd file = unnamed_file_in(folder_of(target), 0666);
  if (!file) {
    if (errno == EOPNOTSUPP || errno == EISDIR) return create_named(target, bytes);
    return os_error(errno);
  }
  if (int error = write_all(file.get(), bytes, 0)) return os_error(error);
  if (int error = durable(file.get())) return os_error(error);
  int error = link_unnamed(file.get(), target);
  // Made by another writer meanwhile: the last one wins, as with a truncating open.
  if (error == EEXIST) error = link_over(file.get(), target);
  if (error) return os_error(error);
  return {};
}

// Whether renaming a new file over this one changes nothing a truncating
// write would keep.
bool plain_file(int fd, const struct stat& info) {
  if (info.st_nlink != 1 || info.st_uid != ::geteuid()) return false;
  ssize_t names = ::flistxattr(fd, nullptr, 0);
  return names == 0 || (names < 0 && errno == ENOTSUP);
}

// The file a name stands for, through a link.
std::optional<std::string> real_name(const std::string& name) {
  struct stat link {};
  if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return name;
  char* real = ::realpath(name.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string target = real;
  std::free(real);
  return target;
}

// Nothing when the file is better written in place.
std::optional<Result<void>> replace(const std::string& target, const struct stat& info,
                                    std::string_view bytes) {
  Fd file = unnamed_file_in(folder_of(target), 0600);
  if (!file) return std::nullopt;
  if (::fchown(file.get(), info.st_uid, info.st_gid) != 0 ||
      ::fchmod(file.get(), info.st_mode & 01777) != 0) {
    return std::nullopt;
  }
  int error = write_all(file.get(), bytes, 0);
  if (error == 0) error = durable(file.get());
  if (error) {
    // No room for a second copy (a file system that allocates late may say
    // so only now): in place needs only what the file grows by.
    if (error == ENOSPC || error == EDQUOT) return std::nullopt;
    return os_error(error);
  }
  if (link_over(file.get(), target) != 0) return std::nullopt;
  return Result<void>{};
}

// Cuts the file back to its old length after a failed write past it. Only
// the failed write's own error is reported: the old bytes are whole either way.
void take_back(int fd, std::uint64_t old_size) {
  if (::ftruncate(fd, static_cast<off_t>(old_size)) != 0) return;
}

Result<void> write_in_place(int fd, std::uint64_t old_size, std::string_view bytes) {
  const std::uint64_t new_size = bytes.size();
  std::uint64_t head = new_size;  // the part written over the old bytes
  int reserved = 0;
  if (new_size > 0) {
    do {
      reserved = ::fallocate(fd, 0, 0, static_cast<off_t>(new_size)) == 0 ? 0 : errno;
    } while (reserved == EINTR);
  }
  if (reserved == EOPNOTSUPP || reserved == ENOSYS) {
    if (new_size > old_size) {
      if (int error = write_all(fd, bytes.substr(old_size), static_cast<off_t>(old_size))) {
        take_back(fd, old_size);
        return os_error(error);
      }
      head = old_size;
    }
  } else if (reserved != 0) {
    // A reservation that failed part way may have lengthened the file.
    if (new_size > old_size) take_back(fd, old_size);
    return os_error(reserved);
  }
  if (int error = write_all(fd, bytes.substr(0, head), 0)) return os_error(error);
  if (new_size < old_size && ::ftruncate(fd, static_cast<off_t>(new_size)) != 0) return os_error(errno);
  return {};
}

}  // namespace

Result<void> check_own_folder(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (has_nul(name)) return Error{kNulInPath};
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) return os_error(errno);
  if (info.st_uid != ::geteuid()) return os_error(EACCES);
  if (S_ISLNK(info.st_mode)) {
    if (::stat(name.c_str(), &info) != 0) return os_error(errno);
    if (info.st_uid != ::geteuid()) return os_error(EACCES);
  }
  if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes, FinalLink link) {
  const std::string& name = path.native();
  if (has_nul(name)) return Error{kNulInPath};
  posix::OpenedFile file = posix::open_regular_for_reading(name.c_str(), link == FinalLink::Follow);
  if (file.not_regular) return Error{kNotRegularFile};
  if (!file.fd) return os_error(file.error);

  const std::uint64_t holdable = holdable_bytes();
  const std::uint64_t bound = std::min(max_bytes, holdable);
  auto too_large = [&]() -> Error {
    return max_bytes <= holdable ? Error{too_large_text(max_bytes)} : os_error(ENOMEM);
  };
  const std::uint64_t size = static_cast<std::uint64_t>(file.info.st_size);
  if (size > bound) return too_large();

  // One byte more than the size lets the first read meet the end of the
  // file; files of the kernel's own (/proc) say 0 and have more.
  std::string bytes;
  if (auto made = resize(bytes, std::min(bound + 1, std::max<std::uint64_t>(size + 1, 4096))); !made) {
    return Error{made.error()};
  }
  std::uint64_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > bound) return too_large();
      auto grown = resize(bytes, std::min(bound + 1, std::max<std::uint64_t>(2 * used, 64 * 1024)));
      if (!grown) return Error{grown.error()};
    }
    ssize_t got = ::read(file.fd.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    used += static_cast<std::uint64_t>(got);
  }
  if (used > bound) return too_large();
  bytes.resize(static_cast<std::size_t>(used));
  return bytes;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, FinalLink link) {
  const std::string& name = path.native();
  if (has_nul(name)) return Error{kNulInPath};
  handle_file_size_signal();
  const bool follow = link == FinalLink::Follow;

  struct stat info {};
  if ((follow ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) != 0) {
    if (errno == ENOENT) return create(name, bytes, follow);
    return os_error(errno);
  }
  if (S_ISLNK(info.st_mode)) return os_error(ELOOP);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return Error{kNotRegularFile};
  Fd file(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!file) return os_error(errno);
  if (::fstat(file.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return Error{kNotRegularFile};
  posix::blocking(file.get());

  std::optional<std::string> target = real_name(name);
  if (target) remove_leftovers(*target);
  if (target && plain_file(file.get(), info)) {
    if (!follow && *target != name) return os_error(ELOOP);  // put there since we looked
    if (auto replaced = replace(*target, info, bytes)) return std::move(*replaced);
  }
  return write_in_place(file.get(), static_cast<std::uint64_t>(info.st_size), bytes);
}

}  // namespace quarvel::platform
