#include "catalogue/catalogue.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "archive/layout.h"
#include "archive/records.h"
#include "catalogue/entry_records.h"
#include "catalogue/archive_scan.h"
#include "catalogue/csv.h"
#include "catalogue/page.h"
#include "common/console.h"

namespace {

// Counts files on standard output while the archive is read: one line
// rewritten in place on a terminal (ten times a second), a line a second
// otherwise.
class Progress {
 public:
  Progress()
      : terminal_(::isatty(STDOUT_FILENO) == 1),
        interval_(terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000)),
        next_(std::chrono::steady_clock::now() + interval_) {}

  void Count(size_t files) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + interval_;
    const Text line = u"Reading the archive: " + DecimalText(static_cast<int64_t>(files)) + u" files";
    if (!terminal_) return PrintLine(line);
    std::printf("\r%s", ToUtf8(line).c_str());
    std::fflush(stdout);
    shown_ = line.size();
  }

  // Ends the progress with the final count.
  void End(size_t files) {
    if (shown_ > 0) std::printf("\r%*s\r", static_cast<int>(shown_), "");
    PrintLine(u"Read " + DecimalText(static_cast<int64_t>(files)) + u" archived files");
  }

 private:
  const bool terminal_;
  const std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point next_;
  size_t shown_ = 0;  // the length of the line shown on the terminal
};

void Fail(const std::string& message) {
  std::fprintf(stderr, "archive-catalogue: %s\n", message.c_str());
}

Text Number(size_t n) { return DecimalText(static_cast<int64_t>(n)); }

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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
  const std::string list_path = dir + "/entries.html";
  const std::string csv_path = dir + "/catalogue.csv";
  std::unique_ptr<OutputFile> page = OutputFile::Create(page_path);
  std::unique_ptr<OutputFile> list = page ? OutputFile::Create(list_path) : nullptr;
  std::unique_ptr<OutputFile> csv = list ? OutputFile::Create(csv_path) : nullptr;
  if (page && list && csv) {
    const CatalogueRecords records = ReadCatalogueRecords(dir);
    // The time to the second, "2026-12-18T03:22:49Z".
    const std::string written = Rfc3339Now().substr(0, 19) + "Z";
    WritePage(catalogue, records, written, *page);
    WriteListPage(catalogue, records, written, *list);
    WriteCsv(catalogue, records, *csv);
  }
  // The files are published one after the other, in one directory, so a
  // rename that fails for one fails for the others too, except over a
  // directory: that is ruled out first, and the catalogue is written whole or
  // not at all.
  if (!page || !list || !csv || !page->Finish() || !list->Finish() || !csv->Finish() ||
      IsDirectory(page_path) || IsDirectory(list_path) || IsDirectory(csv_path) ||
      !page->Publish() || !list->Publish() || !csv->Publish()) {
    Fail("cannot write " + page_path + ", " + list_path + " and " + csv_path +
         " (no catalogue written)");
    return 1;
  }

  size_t per_language[2] = {0, 0};
  for (const CatalogueEntry& e : catalogue.entries) ++per_language[e.language == first ? 0 : 1];
  PrintLine(u"Entries: " + Number(catalogue.entries.size()) + u" (" + first + u" " +
            Number(per_language[0]) + u", " + second + u" " + Number(per_language[1]) + u"), " +
            Number(catalogue.without_header) + u" without a header line");
  PrintLine(u"Unreadable files skipped: " + Number(catalogue.unreadable));
  PrintLine(u"Page: " + FromUtf8(page_path));
  PrintLine(u"List: " + FromUtf8(list_path));
  PrintLine(u"CSV:  " + FromUtf8(csv_path));
  return 0;
}
