/*
 * Reads a command's arguments and finds the directory of its executable. ReadCommandLine either
 * fills options and operands to run with, or prints an answer and sets exit_status. A rejected
 * line keeps what was read before the bad argument, so callers check exit_status first.
 */
#include "common/command_line.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "common/settings.h"

namespace {

void WriteAll(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

CommandLine ReadCommandLine(const CommandInfo& command, int argc, const char* const* argv) {
  CommandLine result;
  const std::string name(command.name);
  // Matches only as the sole argument; beside another one, --help is read by the loop below like
  // any other argument.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    WriteAll(stdout, std::string(command.help));
    result.exit_status = 0;
    return result;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    WriteAll(stdout, name + " " + ProgramVersion() + "\narchive host: " + ToUtf8(ArchiveHost()) +
                         "\n");
    result.exit_status = 0;
    return result;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Without combine_options a second option fails this test and, beginning with "-", is rejected
    // below; with it, only a repeated one is.
    if ((result.options.empty() || (command.combine_options && !result.has(argument))) &&
        std::find(command.options.begin(), command.options.end(), argument) !=
            command.options.end()) {
      if (result.option.empty()) result.option = argument;
      result.options.push_back(argument);
      continue;
    }
    if (argument.starts_with("-") || result.operands.size() == command.max_operands) {
      WriteAll(stderr, name + ": unexpected argument '" + argument + "' (see " + name +
                           " --help)\n");
      result.exit_status = 2;
      return result;
    }
    result.operands.push_back(argument);
  }
  return result;
}

std::optional<std::string> ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::nullopt;
  // readlink adds no terminating null, so the length comes from n.
  std::string dir(path, static_cast<size_t>(n));
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // Keeps the slash for a file in the root: "/tool" gives "/", not an empty string, while
  // "/opt/tool" gives "/opt".
  dir.resize(slash == 0 ? 1 : slash);
  return dir;
}
