#include "verify/verify.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive_tree.h"
#include "archive/layout.h"
#include "archive/manifest_rewrite.h"
#include "archive/records.h"
#include "archive/records_index.h"
#include "common/console.h"
#include "verify/file_digests.h"
#include "verify/repair.h"

namespace {

enum class Finding { kChanged, kMissing, kUnrecorded };

struct FoundFile {
  std::string path;
  Finding finding;
  size_t file;  // the index of a changed or unrecorded file among the archived files
};

// The language directories' names, as the file system has them.
std::vector<std::string> LanguageDirs() {
  return {ToUtf8(FindLanguage(u"orv")->directory), ToUtf8(FindLanguage(u"tsq")->directory)};
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void Fail(const std::string& message) {
  std::fprintf(stderr, "archive-verify: %s\n", message.c_str());
  std::fflush(stderr);
}

Text Count(size_t n) { return DecimalText(static_cast<int64_t>(n)); }

// A finding's line, its path escaped as a manifest line's would be.
Text FindingLine(std::string_view label, std::string_view path) {
  return FromUtf8(Sha256sumStyleLine(label, path));
}

// "Verifying: N of M files", rewritten in place on a terminal; nothing
// otherwise.
class Progress {
 public:
  explicit Progress(size_t total) : terminal_(::isatty(STDOUT_FILENO) == 1), total_(total) {}

  void Count(size_t done) {
    if (!terminal_) return;
    const std::string line = "Verifying: " + std::to_string(done) + " of " +
                             std::to_string(total_) + " files";
    std::printf("\r%s", line.c_str());
    std::fflush(stdout);
    shown_ = line.size();
  }

  void End() {
    if (shown_ > 0) std::printf("\r%*s\r", static_cast<int>(shown_), "");
    std::fflush(stdout);
  }

 private:
  const bool terminal_;
  const size_t total_;
  size_t shown_ = 0;
};

// True for a manifest path that names an archived file: relative, "/"
// between components none of which is empty, "." or "..", below a language
// directory (one of `languages`) or below one in the history
// (.history/STAMP/LANGUAGE/...), and a name that reads back as an archived
// entry's. Other lines are passed over: verification never opens, moves or
// writes what they name.
bool IsArchivedPath(std::string_view path, const std::vector<std::string>& languages) {
  const std::string history = std::string(kHistoryName) + "/";
  if (path.starts_with(history)) {
    const size_t stamp_end = path.find('/', history.size());
    const std::string_view stamp = path.substr(history.size(), stamp_end - history.size());
    if (stamp_end == std::string_view::npos || stamp.empty() || stamp == "." || stamp == "..") {
      return false;
    }
    path.remove_prefix(stamp_end + 1);
  }
  const size_t first = path.find('/');
  if (first == std::string_view::npos) return false;
  if (std::find(languages.begin(), languages.end(), path.substr(0, first)) == languages.end()) {
    return false;
  }
  for (size_t start = first + 1;;) {
    const size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return ArchivedEntryNumberBytes(part).has_value();
    start = end + 1;
  }
}

// True for a manifest path that names a closed WARC file: warc/NAME.warc.gz.
bool IsWarcPath(std::string_view path) {
  const std::string dir = std::string(kWarcName) + "/";
  if (!path.starts_with(dir)) return false;
  path.remove_prefix(dir.size());
  return path.size() > kWarcFileSuffix.size() && path.ends_with(kWarcFileSuffix) &&
         path.find('/') == std::string_view::npos;
}

// Every closed WARC file in warc/, in name order.
std::vector<std::string> WarcFiles() {
  std::vector<std::string> files;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(kWarcName), ::closedir);
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string path = std::string(kWarcName) + "/" + entry->d_name;
    struct stat info;
    if (IsWarcPath(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every archived file below the language directories, as the mirror counts
// them, and every earlier version in the history.
std::vector<std::string> ArchivedFiles(const std::vector<std::string>& languages) {
  std::vector<std::string> files;
  for (const std::string& language : languages) {
    WalkArchiveTree(language + "/", [&files](int, const std::string& dir_path,
                                             std::string_view name) {
      if (ArchivedEntryNumberBytes(name)) files.push_back(dir_path + std::string(name));
    });
  }
  WalkArchiveTree(std::string(kHistoryName) + "/", [&](int, const std::string& dir_path,
                                                       std::string_view name) {
    std::string path = dir_path + std::string(name);
    if (IsArchivedPath(path, languages)) files.push_back(std::move(path));
  });
  return files;
}

// Records one unrecorded file as adopted; false when the records could not be written.
// A WARC file gets its manifest line only: it is no archived entry's file.
bool Adopt(const std::string& path, const FileDigest& digest) {
  if (IsWarcPath(path)) {
    return AppendRecords("", ManifestLine(digest.hex(), path), "");
  }
  Provenance provenance;
  provenance.path = path;
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  const std::string_view number = *ArchivedEntryNumberBytes(name);
  std::from_chars(number.data(), number.data() + number.size(), provenance.entry);
  provenance.sha256.assign(digest.sha256.begin(), digest.sha256.end());
  provenance.bytes = digest.bytes;
  provenance.fetched = Rfc3339Now();
  provenance.adopted = true;
  return AppendRecords("", ManifestLine(provenance.sha256, path), ProvenanceLine(provenance));
}

}  // namespace

bool HoldsArchive() {
  struct stat info;
  const std::vector<std::string> languages = LanguageDirs();
  return std::any_of(languages.begin(), languages.end(), IsDirectory) ||
         ::stat(kManifestName, &info) == 0;
}

int VerifyArchive(VerifyAction action) {
  // Every archived file is hashed while the manifest is read.
  const std::vector<std::string> languages = LanguageDirs();
  std::vector<std::string> files = ArchivedFiles(languages);
  for (std::string& warc : WarcFiles()) files.push_back(std::move(warc));
  Progress progress(files.size());
  FileDigests hashing(files);
  const std::optional<std::string> manifest = ReadManifestText("");
  if (!manifest) {
    Fail(std::string("cannot read ") + kManifestName);
    return kVerifyFindings;
  }
  struct Recorded {
    std::array<char, 64> sha256;
    bool present = false;
  };
  // The later line of a path counts.
  std::unordered_map<std::string, Recorded> recorded;
  for (ManifestRecord& record : ParseManifest(*manifest)) {
    if (!IsArchivedPath(record.path, languages) && !IsWarcPath(record.path)) continue;
    Recorded& entry = recorded[std::move(record.path)];
    std::copy_n(record.sha256.begin(), entry.sha256.size(), entry.sha256.begin());
  }
  const std::vector<std::optional<FileDigest>> digests =
      hashing.Wait([&progress](size_t done) { progress.Count(done); });
  progress.End();

  std::vector<FoundFile> found;
  size_t intact = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto entry = recorded.find(files[i]);
    if (entry == recorded.end()) {
      found.push_back({files[i], Finding::kUnrecorded, i});
      continue;
    }
    entry->second.present = true;
    // A file that cannot be read cannot show it is intact.
    if (digests[i] && digests[i]->sha256 == entry->second.sha256) {
      ++intact;
    } else {
      found.push_back({files[i], Finding::kChanged, i});
    }
  }
  for (const auto& [path, entry] : recorded) {
    if (!entry.present) found.push_back({path, Finding::kMissing, 0});
  }
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });

  size_t counts[3] = {0, 0, 0};
  static const char* const kLabels[] = {"changed: ", "missing: ", "unrecorded: "};
  for (const FoundFile& file : found) {
    ++counts[static_cast<int>(file.finding)];
    PrintLine(FindingLine(kLabels[static_cast<int>(file.finding)], file.path));
  }
  const size_t changed = counts[0], missing = counts[1], unrecorded = counts[2];
  PrintLine(u"Verified " + Count(intact + found.size()) + u" files: " + Count(intact) +
            u" intact, " + Count(changed) + u" changed, " + Count(missing) + u" missing, " +
            Count(unrecorded) + u" unrecorded");

  if (action == VerifyAction::kAdopt) {
    size_t adopted = 0;
    for (const FoundFile& file : found) {
      if (file.finding != Finding::kUnrecorded) continue;
      if (digests[file.file] && Adopt(file.path, *digests[file.file])) {
        ++adopted;
      } else {
        Fail("cannot adopt " + file.path);
      }
    }
    PrintLine(u"Adopted: " + Count(adopted) + u" recorded in " + FromUtf8(kManifestName) +
              u" and " + FromUtf8(kProvenanceName));
    return changed + missing == 0 && adopted == unrecorded ? kVerifyClean : kVerifyFindings;
  }
  if (action == VerifyAction::kRepair) {
    std::unordered_set<std::string> dropped;
    size_t moved = 0;
    for (const FoundFile& file : found) {
      if (file.finding == Finding::kMissing) dropped.insert(file.path);
      if (file.finding != Finding::kChanged) continue;
      if (Quarantine(file.path)) {
        ++moved;
        dropped.insert(file.path);
      } else {
        Fail("cannot move " + file.path + " to " + kQuarantineName + "/");
      }
    }
    if (!dropped.empty() && !RewriteManifest(*manifest, dropped)) {
      Fail(std::string("cannot write ") + kManifestName + " (it is unchanged)");
      dropped.clear();
    }
    PrintLine(u"Repaired: " + Count(moved) + u" moved to " + FromUtf8(kQuarantineName) +
              u"/, " + Count(dropped.size()) + u" removed from " + FromUtf8(kManifestName));
    return unrecorded == 0 && moved == changed && dropped.size() == changed + missing
               ? kVerifyClean
               : kVerifyFindings;
  }
  return found.empty() ? kVerifyClean : kVerifyFindings;
}
