/*
 * Joins the manifest and the provenance log into two maps, files by path and entries by number.
 * ReadCatalogueRecords fills them, letting later log lines overwrite earlier ones, and then
 * attaches and sorts the earlier versions. HistoryOf and FileRecordOf only look things up
 * afterwards.
 */
#include "catalogue/entry_records.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "archive/records.h"
#include "archive/records_index.h"

namespace {

// A history STAMP ("20261218T010203Z") as RFC 3339 ("2026-12-18T01:02:03Z");
// empty when it is not one.
std::string StampTime(const std::string& stamp) {
  if (stamp.size() < 16 || stamp[8] != 'T' || stamp[15] != 'Z') return "";
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "T" +
         stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2) + "Z";
}

struct HistoryFile {
  int64_t entry = 0;
  std::string superseded;
};

// The entry number a number text stands for: none unless it is a decimal
// number of at most nine digits.
std::optional<int64_t> EntryNumber(const Text& number) {
  // Nine digits keep the value within 999999999, so it cannot overflow. Leading zeros do not
  // count: "007" and "7" name the same entry.
  if (number.empty() || number.size() > 9) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : number) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace

// The result refers into records, or to one shared empty history, so it must not be used after
// records is gone.
const EntryHistory& HistoryOf(const CatalogueRecords& records, const Text& number) {
  static const EntryHistory none;
  const std::optional<int64_t> entry = EntryNumber(number);
  if (!entry) return none;
  const auto found = records.entries.find(*entry);
  return found == records.entries.end() ? none : found->second;
}

const RecordedFile& FileRecordOf(const CatalogueRecords& records, const std::string& path) {
  static const RecordedFile none;
  const auto found = records.files.find(path);
  return found == records.files.end() ? none : found->second;
}

CatalogueRecords ReadCatalogueRecords(const std::string& archive_dir) {
  CatalogueRecords records;
  if (const std::optional<std::string> manifest = ReadManifestText(archive_dir)) {
    for (ManifestRecord& record : ParseManifest(*manifest)) {
      // The log callback below adds to this same element, so a file named in only one source keeps
      // the other's fields empty.
      records.files[std::move(record.path)].sha256 = std::move(record.sha256);
    }
  }
  const std::string history_prefix = std::string(kHistoryName) + "/";
  std::unordered_map<std::string, HistoryFile> history;  // by path, the latest line
  ReadProvenanceLog(
      archive_dir,
      [&](Provenance& record) {
        if (record.path.starts_with(history_prefix)) {
          const size_t stamp_end = record.path.find('/', history_prefix.size());
          // For ".history/20261218T010203Z/a/b" this is the part between the first two slashes.
          // Without a second slash the length is huge and substr stops at the end of the path.
          const std::string stamp =
              record.path.substr(history_prefix.size(), stamp_end - history_prefix.size());
          // Assigning by path makes a repeated line replace the earlier one instead of listing the
          // version twice.
          history[record.path] = {record.entry, record.superseded.value_or(StampTime(stamp))};
          return;
        }
        RecordedFile& file = records.files[std::move(record.path)];
        file.fetched = std::move(record.fetched);
        // A later line without a move clears an earlier one's value.
        file.moved = record.moved.value_or("");
      },
      [&](EntryState& presence) {
        EntryHistory& entry = records.entries[presence.entry];
        // A returned line empties gone_since, while found_gone keeps its past times. The time is
        // copied here because the next line moves it away.
        entry.gone_since = presence.gone ? presence.time : "";
        if (presence.gone) entry.found_gone.push_back(std::move(presence.time));
      });
  // This waits until the whole log is read, since a later line may still change a version's entry
  // or time.
  for (auto& [path, file] : history) {
    records.entries[file.entry].earlier.push_back({path, std::move(file.superseded)});
  }
  for (auto& [number, entry] : records.entries) {
    // The versions come out of an unordered map, so the sort gives them a fixed order; the path
    // settles equal times.
    std::sort(entry.earlier.begin(), entry.earlier.end(),
              [](const EarlierVersion& a, const EarlierVersion& b) {
                return std::tie(a.superseded, a.path) < std::tie(b.superseded, b.path);
              });
  }
  return records;
}
