#include "catalogue/catalogue.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "archive/layout.h"
#include "catalogue/archive_scan.h"
#include "catalogue/csv.h"
#include "catalogue/page.h"
#include "common/console.h"

namespace {

// Counts files on standard output while the archive is read: one line
// rewritten in place on a terminal, a line per thousand files otherwise.
class Progress {
 public:
  Progress() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

  void Count(size_t files) {
    if (terminal_ && files % 100 == 0) {
      std::printf("\rReading the archive: %zu files", files);
      std::fflush(stdout);
      shown_ = true;
    } else if (!terminal_ && files % 1000 == 0) {
      PrintLine(u"Reading the archive: " + DecimalText(static_cast<int64_t>(files)) + u" files");
    }
  }

  // Ends the progress line with the final count.
  void End(size_t files) {
    if (shown_) std::printf("\r");
    PrintLine(u"Read " + DecimalText(static_cast<int64_t>(files)) + u" archived files");
  }

 private:
  bool terminal_;
  bool shown_ = false;
};

void Fail(const std::string& message) {
  std::fprintf(stderr, "archive-catalogue: %s\n", message.c_str());
}

Text Number(size_t n) { return DecimalText(static_cast<int64_t>(n)); }

}  // namespace

int WriteCatalogue(const std::string& root) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(root.c_str(), nullptr), ::free);
  const std::string dir = resolved ? resolved.get() : root;
  const Text first = FindLanguage(u"orv")->directory;
  const Text second = FindLanguage(u"tsq")->directory;
  PrintLine(u"Cataloguing the archive in " + FromUtf8(dir));
  Progress progress;
  const ArchiveCatalogue catalogue =
      ScanArchive(dir, [&progress](size_t files) { progress.Count(files); });
  if (catalogue.language_dirs == 0) {
    Fail(dir + " holds no archive: neither " + ToUtf8(first) + "/ nor " + ToUtf8(second) +
         "/ is there");
    return 1;
  }
  progress.End(catalogue.files_read);

  const std::string page_path = dir + "/index.html";
  const std::string csv_path = dir + "/catalogue.csv";
  std::unique_ptr<OutputFile> page = OutputFile::Create(page_path);
  std::unique_ptr<OutputFile> csv = page ? OutputFile::Create(csv_path) : nullptr;
  if (page && csv) {
    WritePage(catalogue, *page);
    WriteCsv(catalogue, *csv);
  }
  if (!page || !csv || !page->Finish() || !csv->Finish() || !page->Publish() || !csv->Publish()) {
    Fail("cannot write " + page_path + " and " + csv_path + " (no catalogue written)");
    return 1;
  }

  size_t per_language[2] = {0, 0};
  for (const CatalogueEntry& e : catalogue.entries) ++per_language[e.language == first ? 0 : 1];
  PrintLine(u"Entries: " + Number(catalogue.entries.size()) + u" (" + first + u" " +
            Number(per_language[0]) + u", " + second + u" " + Number(per_language[1]) + u")");
  PrintLine(u"Files skipped: " + Number(catalogue.unreadable + catalogue.without_header) + u" (" +
            Number(catalogue.unreadable) + u" unreadable, " + Number(catalogue.without_header) +
            u" without a header line)");
  PrintLine(u"Page: " + FromUtf8(page_path));
  PrintLine(u"CSV:  " + FromUtf8(csv_path));
  return 0;
}
