#include "archive/archive_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

// A directory on the walk's current branch, to stop at symbolic-link cycles.
struct DirId {
  dev_t device;
  ino_t inode;
};

enum class EntryKind { kFile, kDirectory, kOther };

// What the named entry of dir is, following symbolic links. The listing's own
// type answers for plain files and directories; links and unknown types are asked.
EntryKind KindOf(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_REG) return EntryKind::kFile;
  if (entry.d_type == DT_DIR) return EntryKind::kDirectory;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return EntryKind::kOther;
  struct stat info;
  if (::fstatat(::dirfd(dir), entry.d_name, &info, 0) != 0) return EntryKind::kOther;
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

void WalkDirectory(const std::string& dir_path, const ArchiveFileVisitor& visit,
                   std::vector<DirId>& branch) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dir_path.c_str()), ::closedir);
  if (!dir) return;
  struct stat info;
  if (::fstat(::dirfd(dir.get()), &info) != 0) return;
  for (const DirId& id : branch) {
    if (id.device == info.st_dev && id.inode == info.st_ino) return;
  }
  branch.push_back({info.st_dev, info.st_ino});
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const EntryKind kind = KindOf(dir.get(), *entry);
    if (kind == EntryKind::kFile) {
      visit(::dirfd(dir.get()), dir_path, name);
    } else if (kind == EntryKind::kDirectory) {
      std::string joined = dir_path;
      joined += name;
      joined += '/';
      WalkDirectory(joined, visit, branch);
    }
  }
  branch.pop_back();
}

}  // namespace

void WalkArchiveTree(const std::string& dir_path, const ArchiveFileVisitor& visit) {
  std::vector<DirId> branch;
  WalkDirectory(dir_path, visit, branch);
}
