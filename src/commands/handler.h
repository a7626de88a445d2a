#pragma once

#include "shell/shell.h"

namespace quarvel::commands {

// The page command handler: routes a page call to its command and answers it.
void handle_command(shell::App& app, shell::Invocation invocation);

}  // namespace quarvel::commands
