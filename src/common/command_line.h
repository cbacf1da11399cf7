#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The command lines of this program's commands: --help or --version alone,
// or at most one of a command's options and up to a given number of operands. Help and version go to standard
// output, a rejected argument to standard error.

// What a command tells about itself.
struct CommandInfo {
  std::string_view name;  // "archive-mirror"
  std::string_view help;  // the --help text, ending with a line end
  size_t max_operands;    // arguments that do not begin with "-"
  // The options it takes ("--adopt"), of which a command line gives at most
  // one, or, with combine_options, each at most once.
  std::span<const std::string_view> options = {};
  bool combine_options = false;
};

// The outcome of reading a command line: the operands to run with, or the
// exit status of a command line already answered (--help or --version: 0) or
// rejected (2).
struct CommandLine {
  std::string option;  // the (first) option given; empty when none
  std::vector<std::string> options;  // every option given, in order
  bool has(std::string_view name) const {
    return std::find(options.begin(), options.end(), name) != options.end();
  }
  std::vector<std::string> operands;
  std::optional<int> exit_status;
};

// "--help" alone prints the help text, "--version" alone the name, version
// and archive host. Any other argument that begins with "-" (an option of the
// command after another one included), and every operand beyond
// max_operands, is rejected with one line on standard error naming it
// and --help.
CommandLine ReadCommandLine(const CommandInfo& command, int argc, const char* const* argv);

// The directory that holds the running executable; none when it cannot be found.
std::optional<std::string> ProgramDirectory();
