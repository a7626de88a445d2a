#pragma once

#include <memory>

#include "shell/shell.h"

namespace quarvel::shell::gtk {

// The GTK 3 + WebKitGTK backend. Records the start-up record from the
// process's arguments and initialises GTK.
std::unique_ptr<Backend> make_backend(int argc, char** argv);

}  // namespace quarvel::shell::gtk
