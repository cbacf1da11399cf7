/*
 * Turns the command line into one run of the catalogue writer. ReadCommandLine answers --help and
 * --version and rejects bad arguments itself, so main goes on only when it leaves exit_status
 * unset. The directory then comes from the single operand or, without one, from where the
 * executable lies, and what WriteCatalogue returns becomes the exit status of the process.
 */
#include <csignal>
#include <string>

#include "catalogue/catalogue.h"
#include "common/command_line.h"

namespace {

// ReadCommandLine prints this as it stands and adds no line end, so the text has to keep its own
// last one. The exit status 2 described here is set there too.
const char kHelp[] =
    "usage: archive-catalogue [DIR | --help | --version]\n"
    "\n"
    "Writes a catalogue of the code archive in DIR (by default the directory that\n"
    "holds this executable, where archive-mirror keeps its archive). It reads the\n"
    "head of every archived file under DIR/Orvelan and DIR/Tessaric (the header\n"
    "lines ID, Author, Date, Title and Description, and whether the warning block\n"
    "is there) and writes, each replacing an earlier one at once:\n"
    "  DIR/index.html     one page, no network needed: a table of the entries\n"
    "                     with a filter, sorting by any column and numbered\n"
    "                     pages, a link to the CSV and the time written, counts per\n"
    "                     language and category, charts per category and per\n"
    "                     year whose bars show their entries, and what the\n"
    "                     refreshes found: each entry gone from the site marked\n"
    "                     (gone since DAY), its earlier versions linked to their\n"
    "                     files in .history, and the entries gone, changed, or\n"
    "                     changed, moved or found gone by one refresh; the view is\n"
    "                     kept in the address (index.html#q=...&category=...&\n"
    "                     year=...&history=gone|changed&refresh=DAY); typing an\n"
    "                     entry number finds that entry first, #N only it\n"
    "  DIR/entries.html   every entry on one plain page, for a browser without\n"
    "                     script\n"
    "  DIR/catalogue.csv  the same rows as CSV (RFC 4180, UTF-8, a header row),\n"
    "                     with five more columns from the archive's records:\n"
    "                     sha256 (the file's digest in manifest-sha256.txt),\n"
    "                     fetched (its fetch time in provenance.jsonl), status\n"
    "                     (\"on the site\", or \"gone\" once a refresh found the\n"
    "                     entry gone), gone_since (when) and earlier_versions\n"
    "                     (how many .history holds); empty where the records say\n"
    "                     nothing; a text from the site starting with = + - @, a\n"
    "                     tab or CR has an apostrophe put before it, so a\n"
    "                     spreadsheet shows it instead of running it as a formula\n"
    "Every archived file is a row; header values a file lacks are empty. Files\n"
    "that cannot be read are skipped and counted.\n"
    "\n"
    "Options:\n"
    "  --help       this text\n"
    "  --version    the version and the archive host\n"
    "\n"
    "Exit status: 0 when the three files were written; 1 when DIR holds neither\n"
    "Orvelan nor Tessaric, or the files could not be written (nothing\n"
    "half-written is left); 2 for any other argument, with nothing done.\n";

}  // namespace

int main(int argc, char** argv) {
  // The 1 is max_operands, so a second directory is rejected. No options are listed, so an
  // argument that begins with "-" is rejected too, unless it is --help or --version alone.
  const CommandLine line = ReadCommandLine({"archive-catalogue", kHelp, 1}, argc, argv);
  // Tests whether a status is present, not its value: --help leaves 0 here, which must still end
  // the run.
  if (line.exit_status) return *line.exit_status;
  // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (!line.operands.empty()) return WriteCatalogue(line.operands[0]);
  // Falls back to the current directory when the executable's path cannot be read.
  return WriteCatalogue(ProgramDirectory().value_or("."));
}
