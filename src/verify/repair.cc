#include "verify/repair.h"

#include <sys/stat.h>

#include <memory>

#include "archive/file_system.h"
#include "archive/records.h"
#include "catalogue/output_file.h"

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

bool RemoveManifestLines(std::string_view manifest,
                         const std::unordered_set<std::string>& paths) {
  std::unique_ptr<OutputFile> out = OutputFile::Create(kManifestName);
  if (!out) return false;
  for (size_t end; (end = manifest.find('\n')) != std::string_view::npos;
       manifest.remove_prefix(end + 1)) {
    const std::string_view line = manifest.substr(0, end + 1);
    const std::optional<ManifestRecord> record = ParseManifestLine(line);
    if (!record || !paths.contains(record->path)) out->Append(line);
  }
  return out->Finish() && out->Publish();
}
