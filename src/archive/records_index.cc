#include "archive/records_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "archive/records.h"

namespace {

std::string RecordPath(const std::string& archive_dir, const char* name) {
  if (archive_dir.empty()) return name;
  return archive_dir.back() == '/' ? archive_dir + name : archive_dir + "/" + name;
}

// A JSON text of a provenance line, read from its start. Only what the
// provenance log holds is read: one object of strings, numbers, true, false
// and null.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool Take(char c) {
    SkipSpace();
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // A string, unescaped into UTF-8; none when it is not a well-formed string.
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string value;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return value;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (pos_ == text_.size()) return std::nullopt;
      const char escape = text_[pos_++];
      static constexpr std::string_view kFrom = "\"\\/bfnrt";
      static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      if (const size_t i = kFrom.find(escape); i != std::string_view::npos) {
        value += kTo[i];
      } else if (escape != 'u' || !CodePoint(value)) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Passes over a number, true, false or null; false for anything else.
  bool SkipScalar() {
    SkipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && std::string_view("+-.0123456789eEtruefalsn").find(text_[pos_]) !=
                                      std::string_view::npos) {
      ++pos_;
    }
    return pos_ > start;
  }

  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && std::string_view(" \t\r\n").find(text_[pos_]) !=
                                      std::string_view::npos) {
      ++pos_;
    }
  }

  std::optional<uint32_t> Hex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    uint32_t value = 0;
    for (size_t end = pos_ + 4; pos_ < end; ++pos_) {
      const char c = text_[pos_];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
  }

  // A "\u" escape after its "u", a surrogate pair's second half included,
  // appended as UTF-8; false when it is malformed.
  bool CodePoint(std::string& out) {
    std::optional<uint32_t> unit = Hex4();
    if (!unit) return false;
    uint32_t code = *unit;
    if (code >= 0xD800 && code < 0xDC00) {
      if (!text_.substr(pos_).starts_with("\\u")) return false;
      pos_ += 2;
      const std::optional<uint32_t> low = Hex4();
      if (!low || *low < 0xDC00 || *low >= 0xE000) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return false;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> ReadManifestText(const std::string& archive_dir) {
  const std::string path = RecordPath(archive_dir, kManifestName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
  std::string text;
  struct stat info;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
  char buffer[64 * 1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

std::optional<ProvenanceFetch> ParseProvenanceFetch(std::string_view line) {
  JsonReader json(line);
  std::optional<std::string> path;
  std::optional<std::string> fetched;
  if (!json.Take('{')) return std::nullopt;
  if (!json.Take('}')) {
    do {
      const std::optional<std::string> key = json.String();
      if (!key || !json.Take(':')) return std::nullopt;
      if (*key == "path" || *key == "fetched") {
        std::optional<std::string> value = json.String();
        if (!value) return std::nullopt;
        (*key == "path" ? path : fetched) = std::move(value);
      } else if (!json.String() && !json.SkipScalar()) {
        return std::nullopt;
      }
    } while (json.Take(','));
    if (!json.Take('}')) return std::nullopt;
  }
  if (!json.AtEnd() || !path || !fetched) return std::nullopt;
  return ProvenanceFetch{std::move(*path), std::move(*fetched)};
}

std::unordered_map<std::string, RecordedFile> ReadRecordIndex(const std::string& archive_dir) {
  std::unordered_map<std::string, RecordedFile> index;
  if (const std::optional<std::string> manifest = ReadManifestText(archive_dir)) {
    for (ManifestRecord& record : ParseManifest(*manifest)) {
      index[std::move(record.path)].sha256 = std::move(record.sha256);
    }
  }
  // The log is read a line at a time: it is the larger record.
  const std::string path = RecordPath(archive_dir, kProvenanceName);
  std::unique_ptr<FILE, int (*)(FILE*)> log(std::fopen(path.c_str(), "re"), std::fclose);
  if (!log) return index;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = ::getline(&line, &capacity, log.get())) > 0) {
    if (line[length - 1] != '\n') break;  // a torn last line
    if (std::optional<ProvenanceFetch> fetch =
            ParseProvenanceFetch(std::string_view(line, static_cast<size_t>(length - 1)))) {
      index[std::move(fetch->path)].fetched = std::move(fetch->fetched);
    }
  }
  std::free(line);
  return index;
}
