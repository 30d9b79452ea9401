#pragma once
// The command line of the program (and of the device status report, which takes the same):
// long options, each accepted by any unambiguous prefix, values as "--opt VALUE" or
// "--opt=VALUE", and "-h"/"--help". Usage and error texts are laid out the way Python's
// argparse lays them out.
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

struct CommandLineOptions {
  std::vector<std::string> configFiles;  // --config-file, in the order given
  bool noUserConfigFiles = false;
  bool noSystemConfigFiles = false;
  bool noConfigFiles = false;
  std::vector<std::string> depotFiles;  // --depot-file; empty when not given
  bool debug = false;
  // --script FILE [ARGS...]: run FILE headless; every argument after FILE is the script's own.
  std::string scriptFile;  // empty: start the program with its windows
  std::vector<std::string> scriptArgs;
};

// Parsing ends the program: with the help text (exit code 0, for standard output) or with the
// usage and an error line (exit code 2, for standard error). `what()` is the whole text to print.
class CommandLineError : public std::runtime_error {
 public:
  CommandLineError(std::string message, int exitCode, const std::string& output)
      : std::runtime_error(output), message(std::move(message)), exitCode(exitCode) {}
  std::string message;  // the error alone ("unrecognized arguments: --foo"); empty for help
  int exitCode;
};

// `args` excludes the program name.
CommandLineOptions parseCommandLine(const std::vector<std::string>& args);
// "usage: vantrel [-h] ..." wrapped to 78 columns, ending in a line end.
std::string commandLineUsage();
// The usage, a blank line and the options with their help texts.
std::string commandLineHelp();

}  // namespace vantrel
