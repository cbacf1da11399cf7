/*
 * Recovers WARC files whose writing was cut short. CompleteRecordsLength inflates a file member by
 * member and passes the plain bytes to a RecordCheck; a member that proves to be one whole record
 * moves the accepted length forward, and the first that does not ends the scan.
 * RepairOpenWarcFiles cuts each open file to that length, then removes it if nothing is left, or
 * renames it and records its digest.
 */
#include "warc/warc_repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string_view>
#include <vector>

#include "warc/warc_file.h"
#include "warc/warc_record.h"

namespace {

// The most of a record's header looked at; a longer one is not one this program wrote.
constexpr size_t kHeaderBound = 64 * 1024;

// Follows one member's plain bytes and says whether they are one whole WARC record.
class RecordCheck {
 public:
  void Add(const uint8_t* bytes, size_t size) {
    total_ += size;
    // Bytes are gathered until the header's end is found, so it may be split over several calls.
    // The piece that completes it can bring block bytes along, which Whole cuts off.
    if (header_length_ == 0 && header_.size() < kHeaderBound) {
      header_.append(reinterpret_cast<const char*>(bytes),
                     std::min(size, kHeaderBound - header_.size()));
      const size_t end = header_.find("\r\n\r\n");
      if (end != std::string::npos) header_length_ = end + 4;
    }
    for (size_t i = size > 4 ? size - 4 : 0; i < size; ++i) {
      tail_ = (tail_ << 8) | bytes[i];
    }
  }

  bool Whole() const {
    if (header_length_ == 0 || !header_.starts_with("WARC/")) return false;
    const std::string_view header = std::string_view(header_).substr(0, header_length_);
    uint64_t content_length = 0;
    bool found = false;
    size_t at = 0;
    while ((at = header.find("\r\n", at)) != std::string_view::npos) {
      // Looking only after a line end skips the version line and a match inside a value.
      at += 2;
      const std::string_view rest = header.substr(at);
      if (rest.size() < 15 || strncasecmp(rest.data(), "Content-Length:", 15) != 0) continue;
      size_t i = 15;
      while (i < rest.size() && rest[i] == ' ') ++i;
      const size_t first = i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i - first < 18) {
        content_length = content_length * 10 + static_cast<uint64_t>(rest[i++] - '0');
      }
      found = i > first;
      break;
    }
    // A header of 300 bytes with Content-Length 1000 needs a total of 1304. The count alone would
    // not show that the last four bytes are CR LF CR LF.
    return found && total_ == header_length_ + content_length + kWarcRecordEnd.size() &&
           tail_ == 0x0D0A0D0A;
  }

 private:
  std::string header_;
  size_t header_length_ = 0;
  uint64_t total_ = 0;
  uint32_t tail_ = 0;  // the last four bytes
};

struct Inflater {
  z_stream z{};
  // 15 + 16 selects the largest window and accepts the gzip wrapper only. z must stay declared
  // before ready, whose initializer uses it.
  bool ready = inflateInit2(&z, 15 + 16) == Z_OK;
  ~Inflater() { inflateEnd(&z); }
};

}  // namespace

std::optional<uint64_t> CompleteRecordsLength(int fd) {
  Inflater inflater;
  if (!inflater.ready) return std::nullopt;
  z_stream& z = inflater.z;
  std::vector<uint8_t> input(64 * 1024), output(64 * 1024);
  uint64_t read = 0;          // bytes of the file read so far
  uint64_t complete = 0;
  RecordCheck check;
  while (true) {
    if (z.avail_in == 0) {
      const ssize_t n = ::pread(fd, input.data(), input.size(), static_cast<off_t>(read));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) return complete;
      read += static_cast<uint64_t>(n);
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    // Z_BUF_ERROR with no input left is not damage: the loop reads more and goes on.
    const int status = inflate(&z, Z_NO_FLUSH);
    check.Add(output.data(), output.size() - z.avail_out);
    if (status == Z_STREAM_END) {
      // Input not yet used belongs to the next member: 65536 bytes read with 536 left puts the end
      // at 65000.
      const uint64_t member_end = read - z.avail_in;
      if (!check.Whole()) return complete;
      complete = member_end;
      check = RecordCheck();
      // The reset keeps next_in and avail_in, so the next member starts in the bytes already read.
      if (inflateReset(&z) != Z_OK) return complete;
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0)) {
      return complete;  // not gzip, or damaged: nothing from here on is kept
    }
  }
}

void RepairOpenWarcFiles(const std::string& archive_dir) {
  const std::string directory = ArchivePath(archive_dir, kWarcDirectory);
  std::vector<std::string> open_names;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      // Names are gathered first, so the directory is not changed while it is being listed.
      if (name.ends_with(".warc.gz.open")) open_names.emplace_back(name);
    }
    ::closedir(listing);
  }
  for (const std::string& open_name : open_names) {
    const std::string open_path = directory + "/" + open_name;
    const std::string name = open_name.substr(0, open_name.size() - kWarcOpenSuffix.size());
    const std::string path = directory + "/" + name;
    const int fd = ::open(open_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    const auto complete = CompleteRecordsLength(fd);
    const bool cut = complete && ::ftruncate(fd, static_cast<off_t>(*complete)) == 0;
    ::close(fd);
    if (!cut) continue;
    // rename would replace a file that already has the closed name, hence the access test before
    // it.
    if (*complete == 0) {
      ::unlink(open_path.c_str());
    } else if (::access(path.c_str(), F_OK) != 0 && ::rename(open_path.c_str(), path.c_str()) == 0) {
      // The digest is read under the closed name, so the rename has to come first.
      RecordClosedWarcFile(archive_dir, name);
    }
  }
}
