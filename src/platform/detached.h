#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/env.h"

namespace quarvel::platform {

// Starts `program` with `args` (without the program name) as a process of
// its own: no handle is kept, it is never reaped by us nor becomes our
// zombie, and it survives the end of this process and of its session. Its
// environment is `environment`; it inherits the current folder and the
// standard handles. The error is the system's, when the program could not be
// started.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            const Environment& environment);

}  // namespace quarvel::platform
