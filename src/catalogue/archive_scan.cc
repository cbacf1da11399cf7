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
  // The same read-back, on the same bytes, as the mirror's archive scan.
  const std::optional<std::string_view> number = ArchivedEntryNumberBytes(name_bytes);
  if (!number) return false;
  const std::string_view extension = name_bytes.substr(name_bytes.rfind('.') + 1);
  const std::optional<Language> language = FindLanguage(Lower(FromUtf8(extension)));
  std::optional<FileHead> file = ReadFileHead(dir_fd, std::string(name_bytes));
  ++catalogue.files_read;
  if (!file) {
    ++catalogue.unreadable;
    return true;
  }
  EntryHead head = ParseEntryHead(file->lines, *language);
  if (!head.has_header) ++catalogue.without_header;
  catalogue.entries.push_back({FromUtf8(*number), language->directory, category,
                               std::move(head), file->size, std::move(path)});
  return true;
}

// Puts the entries in listing order: numbers in decimal first, by value, then
// every other number by its text; then language and path. Each entry's
// number is read once, not at every comparison.
void SortForListing(std::vector<CatalogueEntry>& entries) {
  struct Key {
    bool other;
    int32_t value;
    size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Text& number = entries[i].number;
    const bool decimal = !number.empty() && number.size() <= 9 &&
                         std::all_of(number.begin(), number.end(),
                                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
    keys.push_back({!decimal, decimal ? ParseInt(number) : 0, i});
  }
  std::sort(keys.begin(), keys.end(), [&entries](const Key& a, const Key& b) {
    const CatalogueEntry& x = entries[a.index];
    const CatalogueEntry& y = entries[b.index];
    return std::tie(a.other, a.value, x.number, x.language, x.path) <
           std::tie(b.other, b.value, y.number, y.language, y.path);
  });
  // Entry keys[i].index goes to place i; each cycle of moves is followed in
  // place, so the entries are never held twice.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].index == i) continue;
    CatalogueEntry held = std::move(entries[i]);
    size_t place = i;
    while (keys[place].index != i) {
      const size_t from = keys[place].index;
      entries[place] = std::move(entries[from]);
      keys[place].index = place;
      place = from;
    }
    entries[place] = std::move(held);
    keys[place].index = place;
  }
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
  SortForListing(catalogue.entries);
  return catalogue;
}
