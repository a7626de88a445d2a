#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"

namespace quarvel::platform {

void secure_random(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    // The system's preferred generator needs no algorithm handle and cannot
    // fail for valid arguments.
    if (BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      __builtin_trap();
    }
    data += chunk;
    size -= chunk;
  }
}

}  // namespace quarvel::platform
