#include "catalogue/archive_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

#include "archive/layout.h"

namespace {

// A directory on the walk's current branch, to stop at symbolic-link cycles.
struct DirId {
  dev_t device;
  ino_t inode;
};

class Walk {
 public:
  // Paths below root_size bytes of prefix are listed relative to it.
  Walk(ArchiveCatalogue& catalogue, const std::function<void(size_t)>& progress, size_t root_size)
      : catalogue_(catalogue), progress_(progress), root_size_(root_size) {}

  // Reads every archived source file below dir (ending in "/"), which lies
  // `category` below the language directory.
  void Directory(const std::string& dir, const Text& category) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) return;
    struct stat info;
    if (::fstat(::dirfd(listing.get()), &info) != 0) return;
    for (const DirId& id : branch_) {
      if (id.device == info.st_dev && id.inode == info.st_ino) return;
    }
    branch_.push_back({info.st_dev, info.st_ino});
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string joined = dir + std::string(name);
      const Kind kind = KindOf(*entry, joined);
      if (kind == Kind::kDirectory) {
        const Text name_text = FromUtf8(name);
        Directory(joined + "/", category.empty() ? name_text : category + u"/" + name_text);
      } else if (kind == Kind::kFile) {
        File(::dirfd(listing.get()), name, joined, category);
      }
    }
    branch_.pop_back();
  }

 private:
  enum class Kind { kFile, kDirectory, kOther };

  // What the path is, following symbolic links.
  static Kind KindOf(const dirent& entry, const std::string& path) {
    if (entry.d_type == DT_REG) return Kind::kFile;
    if (entry.d_type == DT_DIR) return Kind::kDirectory;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return Kind::kOther;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return Kind::kOther;
    if (S_ISREG(info.st_mode)) return Kind::kFile;
    return S_ISDIR(info.st_mode) ? Kind::kDirectory : Kind::kOther;
  }

  // Reads the file `name` of the directory open as dir_fd, `path` from the root.
  void File(int dir_fd, std::string_view name_bytes, const std::string& path,
            const Text& category) {
    const Text name = FromUtf8(name_bytes);
    std::optional<Text> number = ArchivedEntryNumber(name);
    if (!number) return;
    const std::optional<Language> language = FindLanguage(Lower(name.substr(name.rfind(u'.') + 1)));
    std::optional<FileHead> file = ReadFileHead(dir_fd, std::string(name_bytes));
    ++catalogue_.files_read;
    if (!file) {
      ++catalogue_.unreadable;
    } else {
      EntryHead head = ParseEntryHead(file->lines, *language);
      if (!head.has_header) {
        ++catalogue_.without_header;
      } else {
        catalogue_.entries.push_back({std::move(*number), language->directory, category,
                                      std::move(head), file->size, path.substr(root_size_)});
      }
    }
    progress_(catalogue_.files_read);
  }

  ArchiveCatalogue& catalogue_;
  const std::function<void(size_t)>& progress_;
  const size_t root_size_;
  std::vector<DirId> branch_;
};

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
    Walk walk(catalogue, progress, prefix.size());
    walk.Directory(dir + "/", u"");
  }
  std::sort(catalogue.entries.begin(), catalogue.entries.end(), ListedBefore);
  return catalogue;
}
