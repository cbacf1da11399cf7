#include "archive/refresh.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive_tree.h"
#include "archive/download_tally.h"
#include "archive/file_system.h"
#include "archive/manifest_rewrite.h"
#include "archive/records_index.h"
#include "common/console.h"

namespace {

// Filled by StartRefresh on the main thread; read-only afterwards.
std::unordered_map<int32_t, ArchivedEntry> archivedEntries;
std::string runStamp;

// What the end of the refresh does to the manifest. Protected by manifestLock.
std::mutex manifestLock;
bool manifestChanged = false;               // a file was replaced or moved
std::unordered_set<std::string> movedAway;  // paths whose file the refresh moved

void NoteManifestChange(const std::string* moved_from) {
  std::lock_guard<std::mutex> lock(manifestLock);
  manifestChanged = true;
  if (moved_from) movedAway.insert(*moved_from);
}

std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// The entry number of an archive path's file name, when it is canonical
// decimal and a number an entry can have.
std::optional<int32_t> EntryOf(std::string_view path) {
  const std::optional<std::string_view> number =
      ArchivedEntryNumberBytes(path.substr(path.rfind('/') + 1));
  const std::optional<uint32_t> value = number ? CanonicalNumber(*number) : std::nullopt;
  if (!value || *value == 0 || *value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A file's provenance line as recorded anew: the earlier line's values where
// there is one, the path, digest and size as they are now.
Provenance RecordAt(const ArchivedEntry& archived, int32_t entry, const std::string& path,
                    const FileDigest& digest) {
  Provenance record;
  if (archived.latest) record = *archived.latest;
  if (!archived.latest) record.fetched = Rfc3339Now();
  record.path = path;
  record.entry = entry;
  record.sha256 = digest.hex();
  record.bytes = digest.bytes;
  record.superseded.reset();
  record.by.reset();
  return record;
}

// Completes what a refresh killed part-way left, for each earlier version in
// the history (.history/STAMP/PATH): an unrecorded history file is recorded,
// and so is an unrecorded file of its entry; a manifest line that still gives
// PATH the earlier version's digest goes when the rewrite comes.
void CompleteHistory(const std::unordered_map<std::string, std::string>& manifest,
                     const std::unordered_map<int32_t, std::vector<std::string>>& files) {
  const std::string history_dir = std::string(kHistoryName) + "/";
  WalkArchiveTree(history_dir, [&](int, const std::string& dir_path, std::string_view name) {
    const std::string history = dir_path + std::string(name);
    const size_t stamp_end = history.find('/', history_dir.size());
    const std::optional<int32_t> entry = EntryOf(history);
    if (stamp_end == std::string::npos || !entry) return;
    const std::string path = history.substr(stamp_end + 1);
    const std::optional<FileDigest> digest = DigestFile(history);
    if (!digest) return;
    if (!manifest.contains(history)) {
      RecordOrSay(RecordAt(ArchivedEntry{}, *entry, history, *digest));
      NoteManifestChange(nullptr);
    }
    const auto line = manifest.find(path);
    if (line != manifest.end() && line->second == digest->hex() && !PathExists(FromUtf8(path))) {
      NoteManifestChange(&path);
    }
    const auto current = files.find(*entry);
    if (current == files.end()) return;
    for (const std::string& file : current->second) {
      if (manifest.contains(file) && manifest.at(file) != digest->hex()) continue;
      const std::optional<FileDigest> now = DigestFile(file);
      if (!now || now->hex() == digest->hex()) continue;
      RecordOrSay(RecordAt(ArchivedEntry{}, *entry, file, *now));
      NoteManifestChange(nullptr);
    }
  });
}

// A path's latest provenance line, and its place in the log.
struct Latest {
  size_t line;
  Provenance record;
};

// Completes a move a killed refresh left without its end: an entry whose
// manifest line names a path that is gone while its file, with that digest,
// now sits at another path. The file there is recorded if it is not, and the
// gone path's line goes when the rewrite comes. A file lost otherwise keeps
// its line, so that verifying the archive still reports it missing.
void CompleteMoves(const std::unordered_map<std::string, std::string>& manifest,
                   const std::unordered_map<int32_t, std::vector<std::string>>& files,
                   const std::unordered_map<std::string, Latest>& latest) {
  for (const auto& [path, digest] : manifest) {
    if (path.starts_with(std::string(kHistoryName) + "/") || PathExists(FromUtf8(path))) continue;
    const std::optional<int32_t> entry = EntryOf(path);
    const auto current = entry ? files.find(*entry) : files.end();
    if (current == files.end()) continue;
    for (const std::string& file : current->second) {
      const auto line = manifest.find(file);
      if (line != manifest.end() && line->second != digest) continue;
      const std::optional<FileDigest> now = DigestFile(file);
      if (!now || now->hex() != digest) continue;
      if (line == manifest.end()) {
        // Recorded as the file it was, so that its validators still count.
        ArchivedEntry moved;
        if (const auto found = latest.find(path); found != latest.end()) {
          moved.latest = found->second.record;
        }
        RecordOrSay(RecordAt(moved, *entry, file, *now));
      }
      NoteManifestChange(&path);
      break;
    }
  }
}

}  // namespace

void StartRefresh() {
  runStamp = Stamp();
  // Every archived file, by entry number, in path order.
  std::unordered_map<int32_t, std::vector<std::string>> files;
  for (const Text& language : {FindLanguage(u"orv")->directory, FindLanguage(u"tsq")->directory}) {
    WalkArchiveTree(ToUtf8(language) + "/", [&files](int, const std::string& dir_path,
                                                     std::string_view name) {
      std::string path = dir_path + std::string(name);
      if (const std::optional<int32_t> entry = EntryOf(path)) files[*entry].push_back(path);
    });
  }
  std::unordered_map<std::string, Latest> latest;
  size_t line = 0;
  ReadProvenanceLog("", [&](Provenance& record) {
    std::string path = record.path;
    latest[std::move(path)] = Latest{line++, std::move(record)};
  });
  std::unordered_map<std::string, std::string> manifest;  // path -> digest, the later line
  if (const std::optional<std::string> text = ReadManifestText("")) {
    for (ManifestRecord& record : ParseManifest(*text)) {
      manifest[std::move(record.path)] = std::move(record.sha256);
    }
  }
  CompleteHistory(manifest, files);
  CompleteMoves(manifest, files, latest);
  for (auto& [entry, paths] : files) {
    std::sort(paths.begin(), paths.end());
    const std::string* chosen = &paths.front();
    const Latest* chosen_line = nullptr;
    for (const std::string& path : paths) {
      const auto found = latest.find(path);
      if (found == latest.end() || found->second.record.entry != entry) continue;
      if (!chosen_line || found->second.line > chosen_line->line) {
        chosen = &path;
        chosen_line = &found->second;
      }
    }
    ArchivedEntry& archived = archivedEntries[entry];
    archived.path = *chosen;
    if (const auto found = latest.find(*chosen); found != latest.end()) {
      archived.latest = found->second.record;
    }
  }
}

const ArchivedEntry* FindArchivedEntry(int32_t entry) {
  const auto found = archivedEntries.find(entry);
  return found == archivedEntries.end() ? nullptr : &found->second;
}

const std::string& RunStamp() { return runStamp; }

void SayGone(int32_t entry, const ArchivedEntry& archived) {
  LogLine(u"Gone from the site: #" + DecimalText(entry) + u", kept as " +
          FromUtf8(archived.path));
  ++refreshTally.gone;
}

bool HasWarningBlock(const std::string& path, const Language& language) {
  std::string block;
  for (const Text& line : WarningBlock(language)) block += TextToBytes(line) + "\r\n";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::string start(block.size(), '\0');
  size_t have = 0;
  ssize_t n;
  while (have < start.size() && (n = ::read(fd, start.data() + have, start.size() - have)) > 0) {
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  return have == block.size() && start == block;
}

bool KeepArchived(const ArchivedEntry& archived, const Text& entry_dir) {
  const std::string dir = FileSystemPath(entry_dir).value_or(std::string());
  if (ParentOf(archived.path) == dir) {
    ++refreshTally.unchanged;
    return true;
  }
  const std::string moved = dir + archived.path.substr(archived.path.rfind('/'));
  if (RenameNoReplace(archived.path, moved) != RenameResult::kRenamed) return false;
  LogLine(u"Moved: " + FromUtf8(archived.path) + u" -> " + FromUtf8(moved));
  ++refreshTally.moved;
  const std::optional<int32_t> entry = EntryOf(moved);
  if (const std::optional<FileDigest> digest = DigestFile(moved)) {
    RecordOrSay(RecordAt(archived, entry.value_or(0), moved, *digest));
  } else {
    SayNotRecorded(moved);
  }
  NoteManifestChange(&archived.path);
  return true;
}

Text ReplaceArchived(const ArchivedEntry& archived, const FileDigest& earlier,
                     const Text& temporary_path, const Provenance& version) {
  if (version.path != archived.path && PathExists(FromUtf8(version.path))) return u"name taken";
  const std::string history = std::string(kHistoryName) + "/" + runStamp + "/" + archived.path;
  // The earlier version leaves its name before the new one takes it: a kill
  // between the two leaves each version at a path of its own.
  if (!CreateDirectories(ParentOf(history)) ||
      RenameNoReplace(archived.path, history) != RenameResult::kRenamed) {
    return u"cannot rename";
  }
  if (RenameNoReplace(ToUtf8(temporary_path), version.path) != RenameResult::kRenamed) {
    RenameNoReplace(history, archived.path);
    return u"cannot rename";
  }
  ++downloadTally.archived;
  Provenance superseded = RecordAt(archived, static_cast<int32_t>(version.entry), history, earlier);
  superseded.superseded = Rfc3339Now();
  superseded.by = version.path;
  RecordOrSay(superseded);
  RecordOrSay(version);
  NoteManifestChange(version.path != archived.path ? &archived.path : nullptr);
  LogLine(u"Changed: " + FromUtf8(version.path) + u" (earlier version in " +
          FromUtf8(kHistoryName) + u"/" + FromUtf8(runStamp) + u"/)");
  ++refreshTally.changed;
  return u"";
}

bool FinishRefresh() {
  std::lock_guard<std::mutex> lock(manifestLock);
  bool rewritten = true;
  if (manifestChanged) {
    // A path moved away and then taken again keeps its line.
    std::unordered_set<std::string> dropped;
    for (const std::string& path : movedAway) {
      if (!PathExists(FromUtf8(path))) dropped.insert(path);
    }
    const std::optional<std::string> manifest = ReadManifestText("");
    rewritten = manifest && RewriteManifest(*manifest, dropped);
    if (!rewritten) SayNotRecorded(kManifestName);
  }
  LogLine(u"Refresh: " + DecimalText(refreshTally.rechecked.load()) + u" rechecked, " +
          DecimalText(refreshTally.unchanged.load()) + u" unchanged, " +
          DecimalText(refreshTally.changed.load()) + u" changed, " +
          DecimalText(refreshTally.moved.load()) + u" moved, " +
          DecimalText(refreshTally.gone.load()) + u" gone from the site");
  return rewritten;
}
