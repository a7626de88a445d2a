#pragma once

#include <optional>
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
// started. `message`, when not empty, reaches the new process privately:
// through a descriptor that only it inherits, never its command line or
// environment.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            const Environment& environment, const std::string& message = {});

// The message that the process that started us passed to spawn_detached,
// once; nothing when there is none. Call it first thing, before any thread
// or program starts: afterwards nothing of it is left to inherit.
std::optional<std::string> take_inherited_message();

}  // namespace quarvel::platform
