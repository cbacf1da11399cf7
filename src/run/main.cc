#include <csignal>
#include <string>
#include <unistd.h>

#include "common/command_line.h"
#include "common/settings.h"
#include "run/run.h"

namespace {

std::string HelpText() {
  const std::string host = ToUtf8(ArchiveHost());
  return "usage: archive-mirror [--help | --version]\n"
         "\n"
         "Mirrors the source-code entries of the code archive at http://" + host + "/\n"
         "(fixed when the program was built) into the directory that holds this\n"
         "executable, wherever it is started from: one file per entry, as\n"
         "Orvelan/CATEGORY/N - TITLE.orv or Tessaric/CATEGORY/N - TITLE.tsq. Entries\n"
         "that already have a file there are not requested again. Progress is printed\n"
         "on standard output; the run ends at the prompt \"Press Return/Enter to exit...\",\n"
         "which reads one line of standard input.\n"
         "\n"
         "Options (without one, the program mirrors):\n"
         "  --help       this text\n"
         "  --version    the version and the archive host\n"
         "\n"
         "Exit status: 0 when the run reached the prompt and read a line; 255 when it\n"
         "stopped at once with a message on standard error (standard input or output\n"
         "failed, or the site has changed); 2 for any other argument, with nothing done.\n";
}

// Makes the directory of the running executable the current directory: the
// archive lives beside the program, wherever it was started from.
void EnterProgramDirectory() {
  if (std::optional<std::string> dir = ProgramDirectory()) {
    if (::chdir(dir->c_str()) != 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string help = HelpText();
    const CommandLine line = ReadCommandLine({"archive-mirror", help, 0}, argc, argv);
    if (line.exit_status) return *line.exit_status;
  }
  // A closed peer or console must show as a failed write, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  EnterProgramDirectory();
  return Run();
}
