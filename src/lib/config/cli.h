#pragma once
// The command line as the program reads it before anything else starts (no display and no bus
// needed): "--version" and "--help" answer and end, an unknown option is an error; "--minimized"
// and a kivora:// link go on to the start sequence, other arguments are ignored there.
#include <string>
#include <string_view>
#include <vector>

namespace kivora::cli {

enum class Action { run, version, help, usage_error };

struct Parsed {
  Action action = Action::run;
  std::string text;  // what to print: on stdout for version and help, on stderr for an error
  int exit_code = 0;
};

Parsed parse(const std::vector<std::string>& argv, std::string_view product, std::string_view version);

}  // namespace kivora::cli
