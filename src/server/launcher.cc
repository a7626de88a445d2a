#include "server/launcher.h"

namespace quarvel::server {

void run_launcher(LaunchContext context) {}

}  // namespace quarvel::server
