#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The length of the longest start of the gzip file at fd that is whole gzip members each
// holding one whole WARC record (its header, a block of its Content-Length and the CR LF CR LF
// after it); none when the file cannot be read. Reads from the start; the file is not changed.
std::optional<uint64_t> CompleteRecordsLength(int fd);

// Closes every warc/*.warc.gz.open in archive_dir that a killed run left: cut after its last
// complete record, renamed without ".open", its manifest line appended. A file without one
// complete record is removed. A file that cannot be repaired is left as it is. Main thread,
// before any file of this run is opened.
void RepairOpenWarcFiles(const std::string& archive_dir);
