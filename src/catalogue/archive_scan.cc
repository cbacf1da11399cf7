#include "catalogue/archive_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

#include "archive/archive_tree.h"
#include "archive/layout.h"

namespace {

// Reads the file `name` of the directory open as dir_fd into the catalogue
// when its name reads back as an archived entry's; false for any other file.
bool ReadArchivedFile(ArchiveCatalogue& catalogue, int dir_fd, std::string_view name_bytes,
                      const Text& category, std::string path) {
  const Text name = FromUtf8(name_bytes);
  std::optional<Text> number = ArchivedEntryNumber(name);
  if (!number) return false;
  const std::optional<Language> language = FindLanguage(Lower(name.substr(name.rfind(u'.') + 1)));
  std::optional<FileHead> file = ReadFileHead(dir_fd, std::string(name_bytes));
  ++catalogue.files_read;
  if (!file) {
    ++catalogue.unreadable;
    return true;
  }
  EntryHead head = ParseEntryHead(file->lines, *language);
  if (!head.has_header) {
    ++catalogue.without_header;
    return true;
  }
  catalogue.entries.push_back({std::move(*number), language->directory, category,
                               std::move(head), file->size, std::move(path)});
  return true;
}

// Entries by number (numbers in decimal first, by value), then language and path.
bool ListedBefore(const CatalogueEntry& a, const CatalogueEntry& b) {
  auto key = [](const CatalogueEntry& e) {
    const bool decimal = !e.number.empty() && e.number.size() <= 9 &&
                         std::all_of(e.number.begin(), e.number.end(),
                                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
    return std::make_tuple(!decimal, decimal ? ParseInt(e.number) : 0, std::cref(e.number),
                           std::cref(e.language), std::cref(e.path));
  };
  return key(a) < key(b);
}

}  // namespace

ArchiveCatalogue ScanArchive(const std::string& root,
                             const std::function<void(size_t)>& progress) {
  ArchiveCatalogue catalogue;
  const std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
  for (const Text& extension : {Text(u"orv"), Text(u"tsq")}) {
    const std::string dir = prefix + ToUtf8(FindLanguage(extension)->directory);
    struct stat info;
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    ++catalogue.language_dirs;
    const std::string language_dir = dir + "/";
    // The category is the directories between the language directory and the file.
    WalkArchiveTree(language_dir, [&](int dir_fd, const std::string& dir_path,
                                      std::string_view name) {
      const std::string below = dir_path.substr(language_dir.size());
      const Text category = FromUtf8(below.empty() ? below : below.substr(0, below.size() - 1));
      if (ReadArchivedFile(catalogue, dir_fd, name, category,
                           dir_path.substr(prefix.size()) + std::string(name))) {
        progress(catalogue.files_read);
      }
    });
  }
  std::sort(catalogue.entries.begin(), catalogue.entries.end(), ListedBefore);
  return catalogue;
}
