#include <csignal>
#include <string>

#include "catalogue/catalogue.h"
#include "common/command_line.h"

namespace {

const char kHelp[] =
    "usage: archive-catalogue [DIR | --help | --version]\n"
    "\n"
    "Writes a catalogue of the code archive in DIR (by default the directory that\n"
    "holds this executable, where archive-mirror keeps its archive). It reads the\n"
    "head of every archived file under DIR/Orvelan and DIR/Tessaric (the header\n"
    "lines ID, Author, Date, Title and Description, and whether the warning block\n"
    "is there) and writes, each replacing an earlier one at once:\n"
    "  DIR/index.html     one page, no network needed: a table of every entry\n"
    "                     with a filter, sorting by any column and numbered\n"
    "                     pages, a link to the CSV and the time written, counts per\n"
    "                     language and category, and charts per category and per\n"
    "                     year whose bars show their entries; the view is kept in\n"
    "                     the address (index.html#q=...&category=...&year=...)\n"
    "  DIR/catalogue.csv  the same rows as CSV (RFC 4180, UTF-8, a header row),\n"
    "                     with two more columns, sha256 and fetched: the file's\n"
    "                     digest in manifest-sha256.txt and its fetch time in\n"
    "                     provenance.jsonl (empty when they do not record it);\n"
    "                     a text from the site starting with = + - @, a tab or\n"
    "                     CR has an apostrophe put before it, so a spreadsheet\n"
    "                     shows it instead of running it as a formula\n"
    "Every archived file is a row; header values a file lacks are empty. Files\n"
    "that cannot be read are skipped and counted.\n"
    "\n"
    "Options:\n"
    "  --help       this text\n"
    "  --version    the version and the archive host\n"
    "\n"
    "Exit status: 0 when both files were written; 1 when DIR holds neither Orvelan\n"
    "nor Tessaric, or the files could not be written (nothing half-written is\n"
    "left); "
    "2 for any other argument, with nothing done.\n";

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ReadCommandLine({"archive-catalogue", kHelp, 1}, argc, argv);
  if (line.exit_status) return *line.exit_status;
  std::signal(SIGPIPE, SIG_IGN);
  if (!line.operands.empty()) return WriteCatalogue(line.operands[0]);
  return WriteCatalogue(ProgramDirectory().value_or("."));
}
