/*
 * Starts the mirror: reads the options, prepares the process, takes the archive's lock and hands
 * over to Run, whose result becomes the exit status. The order matters. Options come first, so a
 * command line that ends the program does so before the directory changes or the lock is tried.
 * The directory change comes before Run, which names the archive's directories by relative paths.
 * The lock is a local of main, so it outlives the whole run.
 */
#include <csignal>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "common/command_line.h"
#include "common/settings.h"
#include "archive/archive_lock.h"
#include "run/run.h"
#include "run/run_summary.h"

namespace {

// Builds the help text around the archive host, which is looked up rather than written out. The
// rest is fixed text that repeats facts kept elsewhere: the summary wording comes from
// SummaryLine, the statuses 0, 1 and 3 from the enum in run/run_summary.h, and "#1 to #0" from the
// line Run prints when discovery returns 0. A change in any of those places needs the same change
// here.
std::string HelpText() {
  const std::string host = ToUtf8(ArchiveHost());
  return "usage: archive-mirror [--refresh] [--warc]\n"
         "       archive-mirror --help | --version\n"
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
         "  --refresh    also asks again for every entry that has a file here, with\n"
         "               the validators (ETag, Last-Modified) its records hold: a file\n"
         "               the site left alone is not fetched or touched; an edited one\n"
         "               is fetched and replaces it, the earlier version moving to\n"
         "               .history/STAMP/PATH (STAMP the run's start, UTC); an entry\n"
         "               moved to another category moves with it; an entry the site\n"
         "               removed keeps its file. Run it now and then (weekly, say)\n"
         "               after ordinary runs. What changed: the lines \"Changed: \",\n"
         "               \"Moved: \" and \"Gone from the site: \", and before the\n"
         "               summary \"Refresh: R rechecked, U unchanged, C changed, M\n"
         "               moved, G gone from the site\"; ls .history/; and every\n"
         "               replaced version's line in provenance.jsonl, e.g.\n"
         "               jq -c 'select(.superseded)' provenance.jsonl\n"
         "  --warc       also records every HTTP exchange of the run (the index and\n"
         "               category pages, every entry page, every source download,\n"
         "               refusals and 304s included) as WARC 1.1, the web archives'\n"
         "               format, in warc/archive-mirror-STAMP-NNNNN.warc.gz (STAMP the\n"
         "               run's start, UTC; one gzip member per record; a new file\n"
         "               before 1 GiB); a file still being written ends in \".open\",\n"
         "               and the next --warc run repairs one a killed run left. Each\n"
         "               file record gains \"warc\": {\"file\", \"offset\"}, the\n"
         "               capture that brought it. Goes with --refresh too. Index it\n"
         "               with npx warcio cdx-index warc/*.warc.gz; replay it by\n"
         "               opening the file in ReplayWeb.page (replayweb.page).\n"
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
         "  0    every requested entry ended archived, without code or missing (on a\n"
         "       refresh: unchanged, changed, moved or gone from the site)\n"
         "  1    some entries were not archived, were lost to a dropped connection or\n"
         "       were refused by a busy host (429, 503)\n"
         "       (the next run requests them again), or some files were not recorded\n"
         "       (\"Not recorded: PATH (cannot write the records)\") or the WARC could\n"
         "       not be written (\"Not recorded: FILE (cannot write the WARC)\")\n"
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
  // When the program's directory is unknown or cannot be entered, the process stays in the
  // directory it was started from and main carries on; no error is reported to the caller.
  if (std::optional<std::string> dir = ProgramDirectory()) {
    if (::chdir(dir->c_str()) != 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool refresh = false;
  std::optional<std::vector<std::string>> warc_arguments;
  // A start without arguments skips the parsing and the building of the help text, and leaves both
  // defaults: no refresh and no WARC arguments.
  if (argc > 1) {
    static const std::string_view kOptions[] = {"--refresh", "--warc"};
    const std::string help = HelpText();
    const CommandLine line = ReadCommandLine(
        {"archive-mirror", help, 0, kOptions, /*combine_options=*/true}, argc, argv);
    // A set exit_status means the command line has already decided the outcome, so the program
    // leaves here without the lock and without the prompt that ends a run.
    if (line.exit_status) return *line.exit_status;
    refresh = line.has("--refresh");
    // The optional itself is the switch: empty means no --warc. When set, it holds the arguments
    // as given, without the program name, so "archive-mirror --refresh --warc" yields two strings,
    // "--refresh" and "--warc".
    if (line.has("--warc")) warc_arguments.emplace(argv + 1, argv + argc);
  }
  // A closed peer or console must show as a failed write, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Run scans "Orvelan" and "Tessaric" relative to the current directory; started elsewhere
  // without this step, it would miss the files already archived and request their entries again.
  EnterProgramDirectory();
  // Held until the process ends. An archive directory that cannot hold the
  // lock file (a read-only one) is mirrored without the lock.
  const ArchiveLock lock;
  // Only kBusy stops the program. Any other state goes on to Run, including the one where the lock
  // could not be made.
  if (lock.state() == ArchiveLock::State::kBusy) {
    ReportArchiveBusy("archive-mirror");
    return kExitArchiveBusy;
  }
  return Run(refresh, warc_arguments);
}
