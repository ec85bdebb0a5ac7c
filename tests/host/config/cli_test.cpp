#include <gtest/gtest.h>

#include "lib/config/cli.h"

namespace kivora {
namespace {

TEST(CommandLine, AnswersVersionAndHelpAndRefusesUnknownOptions) {
  using cli::Action;
  struct Case {
    std::vector<std::string> argv;
    Action action;
    int exit_code;
  } cases[] = {
      {{"kivora"}, Action::run, 0},
      {{"kivora", "--minimized"}, Action::run, 0},
      {{"kivora", "kivora://verify?token=x"}, Action::run, 0},
      {{"kivora", "irgendwas"}, Action::run, 0},  // other arguments are ignored, as always
      {{"kivora", "-"}, Action::run, 0},
      {{"kivora", "--version"}, Action::version, 0},
      {{"kivora", "--minimized", "--help"}, Action::help, 0},
      {{"kivora", "-h"}, Action::help, 0},
      {{"kivora", "--bogus", "--version"}, Action::version, 0},  // asked for, answered
      {{"kivora", "--bogus"}, Action::usage_error, 2},
      {{"kivora", "--Minimized"}, Action::usage_error, 2},
      {{"kivora", "-x", "kivora://a"}, Action::usage_error, 2},
      {{"kivora", "--scan", "https://a.example"}, Action::run, 0},
      {{"kivora", "--scan", "-merkwürdig.eml"}, Action::run, 0},  // the value, not an option
      {{"kivora", "--scan=/tmp/a.eml", "--minimized"}, Action::run, 0},
      {{"kivora", "--scan-clipboard"}, Action::run, 0},
      {{"kivora", "--scan"}, Action::usage_error, 2},
  };
  for (const auto& c : cases) {
    const auto p = cli::parse(c.argv, "Kivora", "0.32.0");
    EXPECT_EQ(p.action, c.action) << c.argv.back();
    EXPECT_EQ(p.exit_code, c.exit_code) << c.argv.back();
  }
  EXPECT_EQ(cli::parse({"kivora", "--version"}, "Kivora", "0.32.0").text, "Kivora 0.32.0\n");
  const auto error = cli::parse({"kivora", "--bogus"}, "Kivora", "0.32.0").text;
  EXPECT_EQ(error, "kivora: unbekannte Option „--bogus\"\nMehr mit: kivora --help\n");
  const auto help = cli::parse({"kivora", "--help"}, "Kivora", "0.32.0").text;
  for (const char* part : {"Aufruf: kivora", "--minimized", "--scan URL", "--scan-clipboard", "--version", "KIVORA_SERVICE_URL", "KIVORA_UPDATE_URL"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace kivora
