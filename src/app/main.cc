#include "app/lifecycle.h"
#include "app/settings.h"
#include "platform/detached.h"
#include "shell/gtk/gtk_backend.h"

int main(int argc, char** argv) {
  // First: a relaunch's private message is taken before any thread or
  // program starts, so that nothing else can inherit it.
  auto message = quarvel::platform::take_inherited_message();
  auto backend = quarvel::shell::gtk::make_backend(argc, argv);
  auto services = quarvel::app::default_setup_services();
  services.inherited_message = std::move(message);
  return quarvel::app::run_shell(*backend, quarvel::app::shell_settings(), services);
}
