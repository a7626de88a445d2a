#include "commands/handler.h"

namespace quarvel::commands {

void handle_command(shell::App&, shell::Invocation invocation) {
  invocation.responder.reject("command " + invocation.command + " not found");
}

}  // namespace quarvel::commands
