#include <csignal>
#include <string>
#include <unistd.h>

#include "common/command_line.h"
#include "common/settings.h"
#include "run/archive_lock.h"
#include "run/run.h"
#include "run/run_summary.h"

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
         "At the end it prints one line, \"Run summary: A archived, B not archived,\n"
         "C without code, D missing, E lost to a dropped connection, F refused by a\n"
         "busy host\".\n"
         "\n"
         "One run at a time per archive: a run holds a lock on the file\n"
         ".archive-mirror.lock beside the executable until it ends; a second run\n"
         "started meanwhile says so on standard error and does nothing.\n"
         "\n"
         "Exit status, once the prompt has read its line:\n"
         "  0    every requested entry ended archived, without code or missing\n"
         "  1    some entries were not archived, were lost to a dropped connection or\n"
         "       were refused by a busy host (429, 503)\n"
         "       (the next run requests them again)\n"
         "  3    the host could not be reached (\"Session failed\") or listed no entry\n"
         "       (\"#1 to #0\")\n"
         "and without a prompt:\n"
         "  2    any other argument: nothing done\n"
         "  4    another run is using the archive: nothing done\n"
         "  255  a stop with a message on standard error (standard input or output\n"
         "       failed, or the site has changed)\n";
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
  // Held until the process ends. An archive directory that cannot hold the
  // lock file (a read-only one) is mirrored without the lock.
  const ArchiveLock lock;
  if (lock.state() == ArchiveLock::State::kBusy) {
    ReportArchiveBusy("archive-mirror");
    return kExitArchiveBusy;
  }
  return Run();
}
