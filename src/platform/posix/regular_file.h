#pragma once

// POSIX only: shared by the file layer and the GTK backend's asset scheme.

#include <sys/stat.h>

namespace quarvel::platform::posix {

// An open descriptor owned by whoever holds it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct OpenedFile {
  Fd fd;
  int error = 0;             // the system's code when nothing was opened
  bool not_regular = false;  // a device, pipe or socket: not opened at all
  struct stat info {};
};

// Opens a regular file for reading. A folder fails with EISDIR. A device,
// pipe or socket is recognised before it is opened (opening a device can
// act on it), and the open itself does not wait for a pipe's writer, should
// one be put in the file's place in between.
// With `follow_link` false, a symbolic link that the path itself names
// fails with ELOOP, and is never opened.
OpenedFile open_regular_for_reading(const char* path, bool follow_link = true);

// Clears O_NONBLOCK.
void blocking(int fd);

}  // namespace quarvel::platform::posix
