/*
 * Reads the first lines of an archived file and picks the header values out of them. ReadFileHead
 * turns bytes into bounded lines without their line ends, and ParseEntryHead, which does no input
 * of its own, works on those lines. The limits on lines and bytes keep a huge or odd file from
 * costing more than a small read.
 */
#include "catalogue/entry_head.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace {

// Closes the descriptor it holds when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  // A copy would close the same descriptor a second time.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Ends the line being read: drops a CR before the line end and stores it.
void EndLine(std::string& line, std::vector<Text>& lines) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  lines.push_back(BytesToText(line));
  line.clear();
}

}  // namespace

EntryHead ParseEntryHead(const std::vector<Text>& lines, const Language& language) {
  EntryHead head;
  const std::vector<Text> block = WarningBlock(language);
  // The size is compared first because std::equal reads as many lines as the block has.
  head.warning_block =
      lines.size() >= block.size() && std::equal(block.begin(), block.end(), lines.begin());
  const size_t first = head.warning_block ? block.size() : 0;
  // The window moves with the block: after a block of five lines it covers indexes 5 to 9, without
  // one 0 to 4.
  for (size_t i = first; i < lines.size() && i < first + 5; ++i) {
    const Text& line = lines[i];
    if (line.size() > kHeaderLineLimit || Left(line, 1) != language.comment_marker) continue;
    // ParseHeaderLine is given the source's form, so the language's marker is swapped back for
    // ";".
    std::optional<HeaderLine> header = ParseHeaderLine(u";" + line.substr(1));
    if (!header) continue;
    head.has_header = true;
    Text* value = header->key == u"ID"       ? &head.id
                  : header->key == u"Author" ? &head.author
                  : header->key == u"Date"   ? &head.date
                  : header->key == u"Title"  ? &head.title
                                             : &head.description;
    *value = std::move(header->value);
  }
  return head;
}

std::optional<FileHead> ReadFileHead(int dir_fd, const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat check then turns
  // away everything but regular files.
  FileDescriptor file(::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  FileHead head;
  head.size = static_cast<uint64_t>(info.st_size);
  std::string line;
  size_t total = 0;
  char buffer[8192];
  while (head.lines.size() < kHeadLines && total < kMaxHeadBytes) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<size_t>(n);
    std::string_view bytes(buffer, static_cast<size_t>(n));
    while (!bytes.empty() && head.lines.size() < kHeadLines) {
      const size_t end = bytes.find('\n');
      const std::string_view part = bytes.substr(0, end);
      // The line never grows past kMaxHeadLineBytes, so the subtraction cannot wrap. The rest of
      // an overlong line is dropped, but its end is still searched for.
      line.append(part.substr(0, kMaxHeadLineBytes - line.size()));
      // No line end in this buffer: the partial line stays in place and the next read continues
      // it.
      if (end == std::string_view::npos) break;
      EndLine(line, head.lines);
      bytes.remove_prefix(end + 1);
    }
  }
  // The text after the last line end, or the part of a line read when the
  // read stopped, is one more line.
  if (head.lines.size() < kHeadLines && !line.empty()) EndLine(line, head.lines);
  return head;
}
