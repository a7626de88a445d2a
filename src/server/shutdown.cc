#include "server/shutdown.h"

namespace quarvel::server {

void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event) {}

}  // namespace quarvel::server
