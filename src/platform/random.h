#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel::platform {

// Fills the buffer from the operating system's cryptographically secure
// generator. Blocks until the generator is seeded; never fails.
void secure_random(std::uint8_t* data, std::size_t size);

}  // namespace quarvel::platform
