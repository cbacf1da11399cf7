/*
 * Builds WARC file names and paths, decides when a record needs a new file, and enters a closed
 * file's digest in the manifest.
 */
#include "warc/warc_file.h"

#include <cstdio>

#include "archive/file_digest.h"
#include "archive/records.h"

std::string WarcFileName(std::string_view stamp, int serial) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05d", serial);
  return "archive-mirror-" + std::string(stamp) + "-" + digits + ".warc.gz";
}

std::string ArchivePath(const std::string& archive_dir, std::string_view path) {
  return archive_dir.empty() ? std::string(path) : archive_dir + "/" + std::string(path);
}

bool RecordClosedWarcFile(const std::string& archive_dir, const std::string& name) {
  const std::string path = std::string(kWarcDirectory) + "/" + name;
  const auto digest = DigestFile(ArchivePath(archive_dir, path));
  return digest && AppendRecords(archive_dir, ManifestLine(digest->hex(), path), "");
}

bool StartsNewWarcFile(uint64_t file_bytes, uint64_t warcinfo_bytes, uint64_t record_bytes) {
  // A total of exactly kWarcFileBound still fits; one byte more starts a new file, provided a
  // record already follows the warcinfo.
  return file_bytes > warcinfo_bytes && file_bytes + record_bytes > kWarcFileBound;
}
