#pragma once

#include "base/file_worker.h"
#include "prefs/language_commands.h"
#include "server/relaunch.h"
#include "shell/shell.h"

namespace quarvel::commands {

// The page command handler: routes a page call to its command and answers it.
void handle_command(shell::App& app, shell::Invocation invocation);

// What the commands reach outside the process; tests pass their own.
struct CommandServices {
  prefs::LanguageStore store;
  server::RelaunchOps relaunch = server::default_relaunch_ops();
  // Where the text-file commands read and write (empty: on the caller's thread).
  base::RunJob file_work = base::post_to_file_worker;
};

// handle_command with the given services.
void dispatch_command(shell::App& app, shell::Invocation invocation,
                      const CommandServices& services);

}  // namespace quarvel::commands
