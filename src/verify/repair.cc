#include "verify/repair.h"

#include <sys/stat.h>

#include <memory>

#include "archive/file_system.h"
#include "archive/records.h"

namespace {

// Suffixes tried after the plain name before giving up.
constexpr int kMaxCopies = 1000;

}  // namespace

std::optional<std::string> Quarantine(const std::string& path) {
  // Copies are moved into a directory of the archive's own, never through a
  // link to somewhere else.
  struct stat quarantine;
  if (::lstat(kQuarantineName, &quarantine) == 0 && !S_ISDIR(quarantine.st_mode)) {
    return std::nullopt;
  }
  const std::string target = std::string(kQuarantineName) + "/" + path;
  if (!CreateDirectories(target.substr(0, target.rfind('/')))) return std::nullopt;
  for (int copy = 0; copy <= kMaxCopies; ++copy) {
    const std::string name = copy == 0 ? target : target + "." + std::to_string(copy);
    const RenameResult result = RenameNoReplace(path, name);
    if (result == RenameResult::kRenamed) return name;
    if (result == RenameResult::kFailed) return std::nullopt;
  }
  return std::nullopt;
}
