#include "app/lifecycle.h"
#include "app/settings.h"
#include "shell/gtk/gtk_backend.h"

int main(int argc, char** argv) {
  auto backend = quarvel::shell::gtk::make_backend(argc, argv);
  return quarvel::app::run_shell(*backend, quarvel::app::shell_settings(),
                                 quarvel::app::default_setup_services());
}
