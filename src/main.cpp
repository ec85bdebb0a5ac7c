#include <cstdio>
#include <string>
#include <vector>

#include "lib/config/app_config.h"
#include "lib/config/cli.h"
#include "lib/gtk/start/app.h"

int main(int argc, char** argv) {
  // Answered before GTK starts: a package build, a script or a bug report can ask without a display.
  const kivora::AppConfig config = kivora::compiled_app_config();
  const auto parsed = kivora::cli::parse(std::vector<std::string>(argv, argv + argc), config.product_name, config.version);
  if (parsed.action != kivora::cli::Action::run) {
    std::fputs(parsed.text.c_str(), parsed.action == kivora::cli::Action::usage_error ? stderr : stdout);
    return parsed.exit_code;
  }
  return kivora::gtk::run(argc, argv);
}
