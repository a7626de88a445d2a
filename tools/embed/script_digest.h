#pragma once

#include <string>

namespace quarvel::tools {

// The base64 SHA-256 digest of a script, as a content policy names it
// ('sha256-<digest>').
std::string script_digest(const std::string& script);

}  // namespace quarvel::tools
