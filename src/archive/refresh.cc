#include "archive/refresh.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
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

std::string runStamp;

// Filled by StartRefresh on the main thread; read-only afterwards.
std::unordered_map<int32_t, ArchivedEntry> archivedEntries;
std::string historyStamp;
// The log, open for reading the latest lines of archived entries' files;
// below 0 when it could not be opened. The log is only appended to while a
// refresh runs, so the lines found by StartRefresh stay where they were.
int logFd = -1;

// What the end of the refresh does to the manifest. Protected by manifestLock.
std::mutex manifestLock;
bool manifestStale = false;                 // it holds a line the records no longer stand behind
std::unordered_set<std::string> movedAway;  // paths whose file left, their lines to go

void NoteManifestChange(const std::string* moved_from) {
  std::lock_guard<std::mutex> lock(manifestLock);
  manifestStale = true;
  if (moved_from) movedAway.insert(*moved_from);
}

std::string HistoryDir() { return std::string(kHistoryName) + "/"; }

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
Provenance RecordAt(const std::optional<Provenance>& earlier, int32_t entry,
                    const std::string& path, const std::string& sha256, uint64_t bytes) {
  Provenance record;
  if (earlier) record = *earlier;
  if (!earlier) record.fetched = Rfc3339Now();
  record.path = path;
  record.entry = entry;
  record.sha256 = sha256;
  record.bytes = bytes;
  record.superseded.reset();
  record.by.reset();
  record.moved_from.reset();
  record.moved.reset();
  return record;
}

// The STAMP directory and the archive path of a history path
// (.history/STAMP/PATH); none for a path below no STAMP.
std::optional<std::pair<std::string, std::string>> SplitHistoryPath(const std::string& path) {
  const std::string history_dir = HistoryDir();
  if (!path.starts_with(history_dir)) return std::nullopt;
  const size_t stamp_end = path.find('/', history_dir.size());
  if (stamp_end == std::string::npos) return std::nullopt;
  return std::make_pair(path.substr(history_dir.size(), stamp_end - history_dir.size()),
                        path.substr(stamp_end + 1));
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The temporary file a download of `version` wrote before its rename: its
// download name (the address's last component, as the request path had it)
// in the directory of its archive path.
std::optional<std::string> TemporaryOf(const Provenance& version) {
  if (!version.url) return std::nullopt;
  const std::string& url = *version.url;
  const size_t slash = url.find_last_of("/\\");
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The request line escapes control bytes and spaces as "%XX", nothing else.
  std::string name;
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
      name += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
      i += 2;
    } else {
      name += url[i];
    }
  }
  const std::optional<std::string> path =
      FileSystemPath(FromUtf8(ParentOf(version.path)) + u"/" + BytesToText(name));
  if (!path || *path == version.path) return std::nullopt;
  return path;
}

// True when the file at path holds the bytes of `sha256`.
bool Holds(const std::string& path, const std::string& sha256) {
  const std::optional<FileDigest> digest = DigestFile(path);
  return digest && digest->hex() == sha256;
}

void SayChanged(const std::string& path, const std::string& stamp) {
  LogLine(u"Changed: " + FromUtf8(path) + u" (earlier version in " + FromUtf8(kHistoryName) +
          u"/" + FromUtf8(stamp) + u"/)");
  ++refreshTally.changed;
}

void SayMoved(const std::string& from, const std::string& to) {
  LogLine(u"Moved: " + FromUtf8(from) + u" -> " + FromUtf8(to));
  ++refreshTally.moved;
}

// Removes the manifest's temporary files (NAME.new-PID) whose process has
// ended: a run killed while it rewrote the manifest leaves one.
void RemoveStaleManifestFiles() {
  const std::string prefix = std::string(kManifestName) + ".new-";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* found = ::readdir(dir.get())) {
    const std::string_view name = found->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    const std::optional<uint32_t> pid = CanonicalNumber(rest.substr(0, rest.find('-')));
    if (!pid || *pid == 0 || *pid > INT32_MAX) continue;
    if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) stale.emplace_back(name);
  }
  for (const std::string& name : stale) ::unlink(name.c_str());
}

// Cuts a record file's torn last line (an append a kill or a full disk cut
// short): it holds no whole record, and once followed by more lines it would
// be one that neither sha256sum nor a JSON reader can read.
void CutTornLine(const char* name) {
  const int fd = ::open(name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat info {};
  char last = '\n';
  if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
      ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
    off_t end = info.st_size;
    char buffer[4096];
    while (end > 0) {
      const off_t start = end > static_cast<off_t>(sizeof buffer) ? end - sizeof buffer : 0;
      const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(end - start), start);
      if (n <= 0) break;
      const std::string_view piece(buffer, static_cast<size_t>(n));
      if (const size_t at = piece.rfind('\n'); at != std::string_view::npos) {
        end = start + static_cast<off_t>(at) + 1;
        break;
      }
      end = start;
    }
    if (::ftruncate(fd, end) != 0) {
      // Left as it is: the next append mends it with a line feed.
    }
  }
  ::close(fd);
}

// What a refresh knows of one path while it starts.
struct PathFacts {
  bool exists = false;  // a file is there (below a language directory or the history)
  bool history = false;
  int manifest_lines = 0;
  std::array<char, 64> manifest{};  // the digest of its later manifest line
  std::optional<uint64_t> line;     // where its latest file record starts in the log
  int64_t line_entry = 0;           // that record's entry number
  std::unique_ptr<Provenance> written;  // a line written by this start, standing for `line`

  std::string digest() const { return std::string(manifest.begin(), manifest.end()); }
  void SetDigest(const std::string& hex) {
    std::copy_n(hex.begin(), std::min(hex.size(), manifest.size()), manifest.begin());
    ++manifest_lines;
  }
};

// StartRefresh's work, over the paths of the archive and its records.
class RefreshStart {
 public:
  void Run() {
    FindFiles();
    ReadManifest();
    ReadLog();
    CompleteStoppedReplacements();
    CompleteUnrecordedHistory();
    CompleteUnrecordedMoves();
    DropLinesOfLeftPaths();
    ChooseEntryFiles();
  }

 private:
  void FindFiles() {
    for (const Text& language :
         {FindLanguage(u"orv")->directory, FindLanguage(u"tsq")->directory}) {
      WalkArchiveTree(ToUtf8(language) + "/", [this](int, const std::string& dir_path,
                                                     std::string_view name) {
        std::string path = dir_path + std::string(name);
        if (EntryOf(path)) facts_[std::move(path)].exists = true;
      });
    }
    WalkArchiveTree(HistoryDir(), [this](int, const std::string& dir_path, std::string_view name) {
      std::string path = dir_path + std::string(name);
      if (!EntryOf(path) || !SplitHistoryPath(path)) return;
      PathFacts& facts = facts_[std::move(path)];
      facts.exists = true;
      facts.history = true;
    });
  }

  // Streams the manifest: each path's later line, and whether a path is
  // listed twice or the last line is torn.
  void ReadManifest() {
    std::unique_ptr<FILE, int (*)(FILE*)> manifest(std::fopen(kManifestName, "re"), std::fclose);
    if (!manifest) return;
    char* text = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&text, &capacity, manifest.get())) > 0) {
      const std::string_view line(text, static_cast<size_t>(length));
      if (!line.ends_with('\n')) {
        stale_ = true;  // a torn last line, which sha256sum cannot read
        break;
      }
      std::optional<ManifestRecord> record = ParseManifestLine(line);
      if (!record) continue;
      const auto found = facts_.find(record->path);
      if (found != facts_.end()) {
        if (found->second.manifest_lines > 0) stale_ = true;
        found->second.SetDigest(record->sha256);
      } else if (auto [left, added] = left_.try_emplace(record->path, record->sha256); !added) {
        stale_ = true;
        left->second = record->sha256;
      }
    }
    std::free(text);
  }

  // Streams the log, keeping where each path's latest file record starts,
  // the records a completion needs, and the entries gone from the site.
  void ReadLog() {
    ScanProvenanceLog(
        "",
        [this](Provenance& record, uint64_t offset) {
          const auto found = facts_.find(record.path);
          if (found != facts_.end()) {
            found->second.line = offset;
            found->second.line_entry = record.entry;
            // A replaced version's history file not yet recorded in the
            // manifest: the change may not have ended.
            if (found->second.history && found->second.manifest_lines == 0 && record.by &&
                !facts_.contains(*record.by)) {
              wanted_[*record.by];
            }
            return;
          }
          if (left_.contains(record.path)) left_lines_[record.path] = offset;
          if (record.superseded && record.by && SplitHistoryPath(record.path)) {
            // A replaced version whose history file is not there: its
            // renames may not have begun.
            unmoved_[record.path] = offset;
            if (!facts_.contains(*record.by)) wanted_[*record.by];
          } else if (const auto wanted = wanted_.find(record.path); wanted != wanted_.end()) {
            wanted->second = offset;
          }
        },
        [this](EntryState& state) {
          if (state.gone) gone_[static_cast<int32_t>(state.entry)] = state.time;
          else gone_.erase(static_cast<int32_t>(state.entry));
        });
  }

  // The latest record of a path that is in the archive or was wanted.
  std::optional<Provenance> RecordOf(const std::string& path) {
    if (const auto found = facts_.find(path); found != facts_.end()) {
      if (found->second.written) return *found->second.written;
      if (found->second.line) return ReadProvenanceAt("", *found->second.line);
      return std::nullopt;
    }
    if (const auto found = wanted_.find(path); found != wanted_.end() && found->second) {
      return ReadProvenanceAt("", *found->second);
    }
    return std::nullopt;
  }

  // Writes the line of a file whose change is taken back: the record it had
  // before the change, at its path again.
  void TakeBack(const Provenance& replaced, const std::string& path) {
    Provenance record = RecordAt(replaced, static_cast<int32_t>(replaced.entry), path,
                                 replaced.sha256, replaced.bytes);
    if (!AppendProvenance(ProvenanceLine(record))) SayNotRecorded(path);
    PathFacts& facts = facts_[path];
    facts.line = UINT64_MAX;  // later than every line read
    facts.line_entry = record.entry;
    facts.written = std::make_unique<Provenance>(std::move(record));
  }

  // Ends a change whose history file `history` (its line `replaced`) holds
  // the earlier version: the new version, `version`, takes its path from the
  // temporary file when it is not there yet; then both are in the manifest
  // and the change is said and counted. False when the new version is lost.
  bool EndChange(const std::string& history, const Provenance& version) {
    const std::string& path = version.path;
    PathFacts& facts = facts_[path];
    if (!facts.exists || !Holds(path, version.sha256)) {
      const std::optional<std::string> temporary = TemporaryOf(version);
      if (facts.exists || !temporary || !Holds(*temporary, version.sha256) ||
          RenameNoReplace(*temporary, path) != RenameResult::kRenamed) {
        return false;
      }
      facts.exists = true;
    }
    PathFacts& earlier = facts_[history];
    RecordManifestOrSay(history, std::string(earlier.manifest.begin(), earlier.manifest.end()));
    RecordManifestOrSay(path, version.sha256);
    earlier.manifest_lines = std::max(earlier.manifest_lines, 1);
    if (facts.manifest_lines > 0) stale_ = true;
    facts.SetDigest(version.sha256);
    if (const std::optional<Provenance> line = RecordOf(path);
        !line || line->sha256 != version.sha256) {
      facts.line = UINT64_MAX;  // later than every line read
      facts.written = std::make_unique<Provenance>(version);
    }
    facts.line_entry = version.entry;
    SayChanged(path, SplitHistoryPath(history)->first);
    counted_.insert(static_cast<int32_t>(version.entry));
    return true;
  }

  // Replaced versions recorded before their renames whose history file is
  // not there: where the archive path still holds the earlier version, the
  // change is carried out from its temporary file, or taken back.
  void CompleteStoppedReplacements() {
    for (const auto& [history, offset] : unmoved_) {
      const std::optional<Provenance> replaced = ReadProvenanceAt("", offset);
      if (!replaced || !replaced->by) continue;
      const std::string path = SplitHistoryPath(history)->second;
      const auto facts = facts_.find(path);
      if (facts == facts_.end() || !facts->second.exists) continue;
      // The archive path's own line written after the replaced one is the
      // new version's when it names the path, else a later change's.
      if (facts->second.line > offset && *replaced->by != path) continue;
      const std::optional<Provenance> version = RecordOf(*replaced->by);
      if (!version || version->entry != replaced->entry || version->sha256 == replaced->sha256 ||
          !Holds(path, replaced->sha256)) {
        continue;
      }
      if (!CreateDirectories(ParentOf(history)) ||
          RenameNoReplace(path, history) != RenameResult::kRenamed) {
        TakeBack(*replaced, path);
        continue;
      }
      PathFacts& moved = facts_[history];
      moved.exists = true;
      moved.history = true;
      moved.line = offset;
      std::copy_n(replaced->sha256.begin(), 64, moved.manifest.begin());
      facts_[path].exists = false;
      if (!EndChange(history, *version)) {
        RenameNoReplace(history, path);
        facts_[path].exists = true;
        facts_.erase(history);
        TakeBack(*replaced, path);
      } else if (*replaced->by != path) {
        dropped_.insert(path);
        stale_ = true;
      }
    }
  }

  // History files without a manifest line: a change recorded before its
  // renames is ended (or taken back when its new version is lost); a file
  // without a line of its own is recorded as it is, and so is an unrecorded
  // file of its entry.
  void CompleteUnrecordedHistory() {
    std::vector<std::string> unrecorded;
    for (const auto& [path, facts] : facts_) {
      if (facts.history && facts.exists && facts.manifest_lines == 0) unrecorded.push_back(path);
    }
    std::sort(unrecorded.begin(), unrecorded.end());
    for (const std::string& history : unrecorded) {
      const std::optional<FileDigest> digest = DigestFile(history);
      if (!digest) continue;
      const std::optional<Provenance> replaced = RecordOf(history);
      if (replaced && replaced->by && replaced->sha256 == digest->hex()) {
        std::copy_n(replaced->sha256.begin(), 64, facts_[history].manifest.begin());
        const std::optional<Provenance> version = RecordOf(*replaced->by);
        if (version && version->entry == replaced->entry && EndChange(history, *version)) {
          continue;
        }
        const std::string path = SplitHistoryPath(history)->second;
        if (!Exists(path) && RenameNoReplace(history, path) == RenameResult::kRenamed) {
          facts_[history].exists = false;
          PathFacts& back = facts_[path];
          back.exists = true;
          back.history = false;
          if (back.manifest_lines == 0 && !left_.contains(path)) {
            RecordManifestOrSay(path, replaced->sha256);
            back.SetDigest(replaced->sha256);
          }
          TakeBack(*replaced, path);
          continue;
        }
      }
      // Renamed by a run that wrote no lines first: the entry's file that is
      // unrecorded, or still has the earlier version's line, is the version
      // that took its place.
      const int32_t entry = *EntryOf(history);
      const auto [stamp, earlier_path] = *SplitHistoryPath(history);
      std::string successor;
      std::optional<FileDigest> successor_digest;
      for (auto& [path, facts] : facts_) {
        if (facts.history || !facts.exists || EntryOf(path) != entry ||
            (facts.manifest_lines > 0 && facts.digest() != digest->hex())) {
          continue;
        }
        std::optional<FileDigest> now = DigestFile(path);
        if (!now || now->hex() == digest->hex()) continue;
        successor = path;
        successor_digest = std::move(now);
        break;
      }
      std::optional<Provenance> earlier = RecordOf(earlier_path);
      if (const auto line = left_lines_.find(earlier_path); !earlier && line != left_lines_.end()) {
        earlier = ReadProvenanceAt("", line->second);
      }
      if (earlier && earlier->sha256 != digest->hex()) earlier.reset();
      Provenance record = RecordAt(earlier, entry, history, digest->hex(), digest->bytes);
      if (successor_digest) {
        record.superseded = Rfc3339Now();
        record.by = successor;
      }
      RecordOrSay(record);
      facts_[history].SetDigest(digest->hex());
      stale_ = true;
      if (!successor_digest) continue;
      Provenance version = RecordAt(std::nullopt, entry, successor, successor_digest->hex(),
                                    successor_digest->bytes);
      RecordOrSay(version);
      PathFacts& facts = facts_[successor];
      facts.SetDigest(successor_digest->hex());
      facts.line = UINT64_MAX;  // later than every line read
      facts.line_entry = entry;
      facts.written = std::make_unique<Provenance>(std::move(version));
      SayChanged(successor, stamp);
      counted_.insert(entry);
    }
  }

  // Files below the language directories without a manifest line: a move
  // recorded before its rename is recorded in the manifest and said; a file
  // moved from a path whose manifest line names the same bytes is recorded
  // with the values of that path's line, and said.
  void CompleteUnrecordedMoves() {
    std::vector<std::string> unrecorded;
    for (const auto& [path, facts] : facts_) {
      if (!facts.history && facts.exists && facts.manifest_lines == 0) unrecorded.push_back(path);
    }
    std::sort(unrecorded.begin(), unrecorded.end());
    for (const std::string& path : unrecorded) {
      PathFacts& facts = facts_[path];
      const std::optional<Provenance> record = RecordOf(path);
      if (record && record->moved_from && Holds(path, record->sha256)) {
        if (RecordManifestOrSay(path, record->sha256)) facts.SetDigest(record->sha256);
        SayMoved(*record->moved_from, path);
        counted_.insert(static_cast<int32_t>(record->entry));
        continue;
      }
      const std::optional<int32_t> entry = EntryOf(path);
      for (const auto& [from, sha256] : left_) {
        if (EntryOf(from) != entry || from.starts_with(HistoryDir())) continue;
        const std::optional<FileDigest> now = DigestFile(path);
        if (!now || now->hex() != sha256) continue;
        std::optional<Provenance> earlier;
        if (const auto line = left_lines_.find(from); line != left_lines_.end()) {
          earlier = ReadProvenanceAt("", line->second);
        }
        Provenance moved = RecordAt(earlier, *entry, path, now->hex(), now->bytes);
        moved.moved_from = from;
        moved.moved = Rfc3339Now();
        if (RecordOrSay(moved)) facts.SetDigest(moved.sha256);
        facts.line = UINT64_MAX;
        facts.line_entry = *entry;
        facts.written = std::make_unique<Provenance>(std::move(moved));
        SayMoved(from, path);
        counted_.insert(*entry);
        break;
      }
    }
  }

  // A manifest line of a path with no file goes when its bytes are now
  // recorded at another path of its entry (moved, or kept in the history); a
  // file lost otherwise keeps its line, so that verifying the archive still
  // reports it missing. Lines of other files (not archived entries') stay.
  void DropLinesOfLeftPaths() {
    for (const auto& [path, sha256] : left_) {
      const std::optional<int32_t> entry = EntryOf(path);
      if (!entry) continue;
      for (const auto& [other, facts] : facts_) {
        if (facts.exists && facts.manifest_lines > 0 && facts.digest() == sha256 &&
            EntryOf(other) == entry) {
          dropped_.insert(path);
          break;
        }
      }
    }
    if (!dropped_.empty()) stale_ = true;
  }

  void ChooseEntryFiles() {
    std::unordered_map<int32_t, std::vector<const std::string*>> files;
    for (const auto& [path, facts] : facts_) {
      const std::optional<int32_t> entry = EntryOf(path);
      if (facts.history || !facts.exists || !entry) continue;
      files[*entry].push_back(&path);
    }
    for (auto& [entry, paths] : files) {
      std::sort(paths.begin(), paths.end(),
                [](const std::string* a, const std::string* b) { return *a < *b; });
      const std::string* chosen = paths.front();
      const PathFacts* chosen_facts = nullptr;
      for (const std::string* path : paths) {
        const PathFacts& facts = facts_.at(*path);
        if (!facts.line || facts.line_entry != entry) continue;
        if (!chosen_facts || *facts.line > *chosen_facts->line) {
          chosen = path;
          chosen_facts = &facts;
        }
      }
      PathFacts& facts = facts_.at(*chosen);
      ArchivedEntry& archived = archivedEntries[entry];
      archived.entry = entry;
      archived.path = *chosen;
      if (facts.written) archived.latest_record = std::move(facts.written);
      else archived.latest_line = facts.line;
      if (const auto gone = gone_.find(entry); gone != gone_.end()) archived.gone_since = gone->second;
      archived.counted = counted_.contains(entry);
    }
  }

 public:
  bool stale_ = false;
  std::unordered_set<std::string> dropped_;

 private:
  std::unordered_map<std::string, PathFacts> facts_;
  // Manifest paths with no file: their digests, and where their latest lines start.
  std::unordered_map<std::string, std::string> left_;
  std::unordered_map<std::string, uint64_t> left_lines_;
  // Replaced versions whose history file is not there, and where their lines start.
  std::unordered_map<std::string, uint64_t> unmoved_;
  // Paths without a file that a replaced version's line names as its successor.
  std::unordered_map<std::string, std::optional<uint64_t>> wanted_;
  std::unordered_map<int32_t, std::string> gone_;  // gone entries: since when
  std::unordered_set<int32_t> counted_;
};

}  // namespace

void NoteRunStart() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  runStamp = text;
}

const std::string& RunStamp() { return runStamp; }

const std::string& HistoryStamp() { return historyStamp; }

void StartRefresh() {
  if (runStamp.empty()) NoteRunStart();
  historyStamp = runStamp;
  for (int n = 2; Exists(HistoryDir() + historyStamp); ++n) {
    historyStamp = runStamp + "-" + std::to_string(n);
  }
  RemoveStaleManifestFiles();
  CutTornLine(kManifestName);
  CutTornLine(kProvenanceName);
  RefreshStart start;
  start.Run();
  if (logFd < 0) logFd = ::open(kProvenanceName, O_RDONLY | O_CLOEXEC);
  std::lock_guard<std::mutex> lock(manifestLock);
  manifestStale = manifestStale || start.stale_;
  movedAway.insert(start.dropped_.begin(), start.dropped_.end());
}

const ArchivedEntry* FindArchivedEntry(int32_t entry) {
  const auto found = archivedEntries.find(entry);
  return found == archivedEntries.end() ? nullptr : &found->second;
}

std::optional<Provenance> LatestRecord(const ArchivedEntry& archived) {
  if (archived.latest_record) return *archived.latest_record;
  if (!archived.latest_line) return std::nullopt;
  return logFd >= 0 ? ReadProvenanceAt(logFd, *archived.latest_line)
                    : ReadProvenanceAt("", *archived.latest_line);
}

void SayGone(int32_t entry, const ArchivedEntry& archived, std::string_view reason) {
  Text line = u"Gone from the site: #" + DecimalText(entry) + u", kept as " +
              FromUtf8(archived.path);
  if (archived.gone_since) {
    line += u" (since " + FromUtf8(archived.gone_since->substr(0, 10)) + u")";
  } else if (!AppendProvenance(GoneLine(archived.path, entry, Rfc3339Now(), reason))) {
    SayNotRecorded(archived.path);
  }
  LogLine(line);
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

namespace {

// An entry the log says is gone is on the site again.
void NoteReturned(const ArchivedEntry& archived) {
  if (archived.gone_since &&
      !AppendProvenance(ReturnedLine(archived.path, archived.entry, Rfc3339Now()))) {
    SayNotRecorded(archived.path);
  }
}

}  // namespace

bool KeepArchived(const ArchivedEntry& archived, const std::optional<Provenance>& latest,
                  const Text& entry_dir, const Provenance* fetched_again) {
  // The same bytes fetched whole: when the host now says more of them (an
  // address, a status, validators) than the file's line, the file's line
  // takes what it said, so that the next refresh sends those validators.
  const bool said_more =
      fetched_again &&
      (!latest || latest->url != fetched_again->url || latest->status != fetched_again->status ||
       latest->etag != fetched_again->etag ||
       latest->last_modified != fetched_again->last_modified);
  const std::optional<Provenance> earlier = said_more ? *fetched_again : latest;
  const std::string dir = FileSystemPath(entry_dir).value_or(std::string());
  if (ParentOf(archived.path) == dir) {
    if (!archived.counted) ++refreshTally.unchanged;
    if (said_more) {
      const Provenance record = RecordAt(earlier, archived.entry, archived.path,
                                         fetched_again->sha256, fetched_again->bytes);
      if (!AppendProvenance(ProvenanceLine(record))) SayNotRecorded(archived.path);
    }
    NoteReturned(archived);
    return true;
  }
  const std::string moved = dir + archived.path.substr(archived.path.rfind('/'));
  if (Exists(moved)) return false;
  const std::optional<FileDigest> digest = DigestFile(archived.path);
  std::optional<Provenance> record;
  if (digest) {
    // Recorded before the rename: a kill after it leaves the line that
    // says what the file at the new path is.
    record = RecordAt(earlier, archived.entry, moved, digest->hex(), digest->bytes);
    record->moved_from = archived.path;
    record->moved = Rfc3339Now();
    if (!AppendProvenance(ProvenanceLine(*record))) record.reset();
  }
  if (!CreateDirectories(dir) || RenameNoReplace(archived.path, moved) != RenameResult::kRenamed) {
    return false;
  }
  if (record) {
    RecordManifestOrSay(moved, record->sha256);
  } else {
    SayNotRecorded(moved);
  }
  NoteManifestChange(&archived.path);
  SayMoved(archived.path, moved);
  NoteReturned(archived);
  return true;
}

Text ReplaceArchived(const ArchivedEntry& archived, const std::optional<Provenance>& latest,
                     const FileDigest& earlier, const Text& temporary_path,
                     const Provenance& version) {
  if (version.path != archived.path && PathExists(FromUtf8(version.path))) return u"name taken";
  const std::string history = HistoryDir() + historyStamp + "/" + archived.path;
  Provenance superseded =
      RecordAt(latest, archived.entry, history, earlier.hex(), earlier.bytes);
  superseded.superseded = Rfc3339Now();
  superseded.by = version.path;
  // Both lines go before the renames, in one write: a kill at any point after
  // it leaves the next refresh what it needs to end the change.
  const bool recorded = AppendProvenance(ProvenanceLine(superseded) + ProvenanceLine(version));
  // The earlier version leaves its name before the new one takes it: a kill
  // between the two leaves each version at a path of its own.
  const auto take_back = [&] {
    if (recorded) {
      AppendProvenance(ProvenanceLine(RecordAt(latest, archived.entry, archived.path,
                                               earlier.hex(), earlier.bytes)));
    }
    return Text(u"cannot rename");
  };
  if (!CreateDirectories(ParentOf(history)) ||
      RenameNoReplace(archived.path, history) != RenameResult::kRenamed) {
    return take_back();
  }
  if (RenameNoReplace(ToUtf8(temporary_path), version.path) != RenameResult::kRenamed) {
    RenameNoReplace(history, archived.path);
    return take_back();
  }
  ++downloadTally.archived;
  if (recorded) {
    RecordManifestOrSay(history, superseded.sha256);
    RecordManifestOrSay(version.path, version.sha256);
  } else {
    SayNotRecorded(history);
    SayNotRecorded(version.path);
  }
  NoteManifestChange(version.path != archived.path ? &archived.path : nullptr);
  SayChanged(version.path, historyStamp);
  NoteReturned(archived);
  return u"";
}

bool FinishRefresh() {
  std::lock_guard<std::mutex> lock(manifestLock);
  bool rewritten = true;
  if (manifestStale) {
    // A path left and then taken again keeps its line.
    std::unordered_set<std::string> dropped;
    for (const std::string& path : movedAway) {
      if (!Exists(path)) dropped.insert(path);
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
