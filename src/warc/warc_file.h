#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the WARC files go and what they are called: warc/archive-mirror-STAMP-NNNNN.warc.gz in
// the archive directory, with ".open" after the name while the file is being written.
inline constexpr const char* kWarcDirectory = "warc";
inline constexpr std::string_view kWarcOpenSuffix = ".open";

// "archive-mirror-STAMP-00042.warc.gz" for serial 42.
std::string WarcFileName(std::string_view stamp, int serial);

// path (relative to the archive directory, "/" between components) in archive_dir ("" for the
// current directory).
std::string ArchivePath(const std::string& archive_dir, std::string_view path);

// Appends the manifest line of the closed file warc/NAME in archive_dir. False when the file
// could not be read or the line not written. Any thread.
bool RecordClosedWarcFile(const std::string& archive_dir, const std::string& name);

// A file is kept under 1 GiB: a record that would take it past that starts the next file,
// unless the file holds no record but its warcinfo (a record larger than the bound then makes
// a file of its own).
inline constexpr uint64_t kWarcFileBound = uint64_t{1} << 30;
bool StartsNewWarcFile(uint64_t file_bytes, uint64_t warcinfo_bytes, uint64_t record_bytes);
