/*
 * Runs archive-verify from the command line to the exit status: it moves into the archive
 * directory, takes the archive lock and leaves the checking to VerifyArchive. The order matters,
 * because HoldsArchive and VerifyArchive use paths relative to the current directory, and the lock
 * has to be held before files are hashed or moved.
 */
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "archive/records.h"
#include "common/command_line.h"
#include "archive/archive_lock.h"
#include "verify/verify.h"

namespace {

// The finding labels, the summary line and the exit statuses repeat what VerifyArchive prints and
// returns, so a change there needs one here.
const char kHelp[] =
    "usage: archive-verify [--adopt | --repair] [DIR]\n"
    "       archive-verify --help | --version\n"
    "\n"
    "Checks the code archive in DIR (by default the directory that holds this\n"
    "executable, where archive-mirror keeps its archive) against its manifest,\n"
    "DIR/manifest-sha256.txt, which archive-mirror writes as each file lands.\n"
    "Every archived file under DIR/Orvelan and DIR/Tessaric that the manifest\n"
    "records, and every closed WARC file DIR/warc/*.warc.gz (archive-mirror\n"
    "--warc), is read and its SHA-256 compared, on as many threads as there are\n"
    "cores. It prints one line per finding, in path order:\n"
    "  changed: PATH     recorded, but its bytes differ (or cannot be read)\n"
    "  missing: PATH     recorded, but not in the archive\n"
    "  unrecorded: PATH  in the archive, but not recorded\n"
    "then \"Verified N files: I intact, C changed, M missing, U unrecorded\". Where a\n"
    "path is recorded twice, the later line counts. Manifest lines that do not\n"
    "name an archived or WARC file (elsewhere, an absolute path,\n"
    "a \"..\") are passed over and kept: nothing they name is read or touched.\n"
    "The same check without this program: cd DIR && sha256sum -c manifest-sha256.txt\n"
    "\n"
    "Options:\n"
    "  --adopt      also record each unrecorded file: its digest, computed now, in\n"
    "               the manifest, and a line with \"adopted\": true in\n"
    "               DIR/provenance.jsonl (for an archive made before the manifest)\n"
    "  --repair     also move each changed file to DIR/.quarantine/ under the same\n"
    "               path (never over an earlier copy: then PATH.1, PATH.2, ...) and\n"
    "               remove the lines of changed and missing files from the\n"
    "               manifest, so that the next archive-mirror run fetches those\n"
    "               entries again; nothing is deleted\n"
    "  --help       this text\n"
    "  --version    the version and the archive host\n"
    "With an option, one more line after the summary says what it did.\n"
    "\n"
    "One run at a time per archive: archive-verify holds the lock on\n"
    "DIR/.archive-mirror.lock while it works, as archive-mirror does.\n"
    "\n"
    "Exit status:\n"
    "  0    every archived file is recorded and intact: with --adopt or --repair,\n"
    "       once it is done (all found was unrecorded and adopted, or changed or\n"
    "       missing and repaired)\n"
    "  1    anything else was found, an option could not do all it should, or DIR\n"
    "       holds no archive (neither Orvelan/, Tessaric/ nor the manifest)\n"
    "  2    any other argument: nothing done\n"
    "  4    another run is using the archive: nothing done\n";

// main compares these by exact text: an option added here without a branch there would run as a
// plain report.
const std::string_view kOptions[] = {"--adopt", "--repair"};

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line =
      ReadCommandLine({"archive-verify", kHelp, 1, kOptions}, argc, argv);
  // The command line alone has settled the outcome, so the process ends before it changes
  // directory or takes the lock.
  if (line.exit_status) return *line.exit_status;
  // With output piped to a reader that quits early, the default action would kill the process at
  // its next write, perhaps after --repair has moved files but before it rewrites the manifest.
  // Ignored, the signal becomes a failed write.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string dir =
      line.operands.empty() ? ProgramDirectory().value_or(".") : line.operands[0];
  // HoldsArchive is asked only once chdir has worked; otherwise it would judge the caller's
  // directory instead of DIR. Both failures share one message and status.
  if (::chdir(dir.c_str()) != 0 || !HoldsArchive()) {
    std::fprintf(stderr,
                 "archive-verify: %s holds no archive: neither Orvelan/, Tessaric/ nor %s is "
                 "there\n",
                 dir.c_str(), kManifestName);
    return kVerifyFindings;
  }
  // Held until the process ends. An archive directory that cannot hold the
  // lock file (a read-only one) is verified without the lock.
  const ArchiveLock lock;
  // Only kBusy stops the run; with any other state it goes on.
  if (lock.state() == ArchiveLock::State::kBusy) {
    ReportArchiveBusy("archive-verify");
    return kExitArchiveBusy;
  }
  // Without an option neither comparison matches, which leaves kReport, the action that changes
  // nothing in the archive.
  const VerifyAction action = line.option == "--adopt"    ? VerifyAction::kAdopt
                              : line.option == "--repair" ? VerifyAction::kRepair
                                                          : VerifyAction::kReport;
  // The lock is released only after this call has returned, so it also covers the adopting or
  // repairing.
  return VerifyArchive(action);
}
