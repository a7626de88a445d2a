#pragma once

#include <optional>

#include "shell/content_policy.h"

namespace quarvel::shell::gtk {

// Scheme, host and port of a URL (lower-case), as the web view reads it.
std::optional<PageOrigin> origin_of(const char* uri);

}  // namespace quarvel::shell::gtk
