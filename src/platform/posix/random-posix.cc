#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace quarvel::platform {

void secure_random(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(data, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // getrandom only fails here on a kernel without it, which we do not run on.
      __builtin_trap();
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace quarvel::platform
