/*
 * Finds the running program's path through the /proc/self/exe link.
 */
#include <system_error>

#include "platform/exe.h"

namespace quarvel::platform {

std::optional<std::filesystem::path> current_exe() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  // When canonicalising fails, the link's target is answered as read.
  return error ? path : canonical;
}

}  // namespace quarvel::platform
