#include "app/settings.h"

#include "app/product.h"
#include "pages/pages.h"
#include "server/contract.h"

namespace quarvel::app {

shell::Settings shell_settings() {
  shell::Settings settings;
  settings.product_name = product::kName;
  settings.version = product::kVersion;
  settings.identifier = product::kIdentifier;
  settings.icon = pages::product_icon();

  shell::WindowDescription main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Quarvel";
  main.width = 1400;
  main.height = 900;
  main.visible = false;
  // Hidden until the launcher sends it to the server's page, which is the
  // first one it may show, and in that page's colour from its first frame.
  main.placeholder = true;
  main.background = product::kInterfaceBackground;
  settings.windows.push_back(main);

  settings.content_policy =
      "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: http://localhost:8001; "
      "connect-src 'self' http://localhost:8001 ws://localhost:8001; font-src 'self' data:";
  settings.pages = pages::embedded_pages();
  settings.remote_access = {{"http", server::SERVER_HOST, server::SERVER_PORT}, "main"};
  settings.open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  return settings;
}

}  // namespace quarvel::app
