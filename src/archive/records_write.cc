#include "archive/records.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/download_tally.h"
#include "common/console.h"
#include "common/fatal_stop.h"

// Sha256 ---------------------------------------------------------------------

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The digest needs nothing from the system's OpenSSL configuration; reading
  // it would only cost memory. The first call decides; later ones do nothing.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    FatalStop(u"SHA-256 is not available from libcrypto");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->context, digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// The manifest ---------------------------------------------------------------

std::string Sha256sumStyleLine(std::string_view prefix, std::string_view path) {
  const bool escaped = path.find_first_of("\\\n") != std::string_view::npos;
  std::string line;
  line.reserve(prefix.size() + path.size() + 2);
  if (escaped) line += '\\';
  line += prefix;
  for (const char c : path) {
    if (escaped && c == '\\') line += "\\\\";
    else if (escaped && c == '\n') line += "\\n";
    else line += c;
  }
  return line;
}

std::string ManifestLine(std::string_view hex_digest, std::string_view path) {
  return Sha256sumStyleLine(std::string(hex_digest) + "  ", path) + '\n';
}

// The provenance log ---------------------------------------------------------

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes` (no
// overlong forms, no surrogates, nothing above U+10FFFF); 0 when there is none.
size_t Utf8SequenceLength(std::string_view bytes) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const auto continuation = [&](size_t i, uint8_t low = 0x80, uint8_t high = 0xBF) {
    return i < bytes.size() && byte(i) >= low && byte(i) <= high;
  };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

void AppendEscapedByte(std::string& out, uint8_t byte) {
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04x", byte);
  out += escape;
}

// A JSON string of the bytes, as ProvenanceLine describes it.
void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(bytes.substr(i));
      if (length == 0) {
        AppendEscapedByte(out, c);
        ++i;
      } else {
        out += bytes.substr(i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) AppendEscapedByte(out, c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void AppendStringMember(std::string& out, const char* name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonString(out, value);
}

void AppendNumberMember(std::string& out, const char* name, const std::string& digits) {
  out += ",\"";
  out += name;
  out += "\":";
  out += digits;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string out;
  AppendJsonString(out, bytes);
  return out;
}

std::string ProvenanceLine(const Provenance& provenance) {
  std::string line = "{\"path\":";
  AppendJsonString(line, provenance.path);
  AppendNumberMember(line, "entry", std::to_string(provenance.entry));
  AppendStringMember(line, "sha256", provenance.sha256);
  AppendNumberMember(line, "bytes", std::to_string(provenance.bytes));
  if (provenance.url) AppendStringMember(line, "url", *provenance.url);
  AppendStringMember(line, "fetched", provenance.fetched);
  if (provenance.status) AppendNumberMember(line, "status", std::to_string(*provenance.status));
  if (provenance.etag) AppendStringMember(line, "etag", *provenance.etag);
  if (provenance.last_modified) {
    AppendStringMember(line, "last_modified", *provenance.last_modified);
  }
  if (provenance.adopted) line += ",\"adopted\":true";
  if (provenance.superseded) AppendStringMember(line, "superseded", *provenance.superseded);
  if (provenance.by) AppendStringMember(line, "by", *provenance.by);
  if (provenance.moved_from) AppendStringMember(line, "moved_from", *provenance.moved_from);
  if (provenance.moved) AppendStringMember(line, "moved", *provenance.moved);
  line += "}\n";
  return line;
}

std::string Rfc3339Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
  return text;
}

// Appending ------------------------------------------------------------------

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One record file, kept open from one append to the next while the file at
// its path is still the one open (the same directory, the file not replaced).
// A line feed goes first where the file's last line has none (an append cut
// short by a kill or a full disk).
class RecordFile {
 public:
  explicit RecordFile(const char* name) : name_(name) {}
  ~RecordFile() { Close(); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Appends the line to the file in archive_dir, creating it; false when it
  // could not be opened or written.
  bool Append(const std::string& archive_dir, std::string_view line) {
    const std::string path = archive_dir.empty() ? name_ : archive_dir + "/" + name_;
    struct stat status {};
    if (fd_ >= 0 && (::stat(path.c_str(), &status) != 0 || status.st_dev != dev_ ||
                     status.st_ino != ino_)) {
      Close();
    }
    if (fd_ < 0 && !Open(path)) return false;
    std::string bytes = torn_ ? "\n" : "";
    bytes += line;
    if (WriteAll(fd_, bytes)) {
      torn_ = false;
      return true;
    }
    Close();  // the next append opens it again and looks at its end
    return false;
  }

 private:
  bool Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
      Close();
      return false;
    }
    char last = '\n';
    if (status.st_size > 0 && ::pread(fd_, &last, 1, status.st_size - 1) != 1) last = '\n';
    dev_ = status.st_dev;
    ino_ = status.st_ino;
    torn_ = last != '\n';
    return true;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const char* name_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool torn_ = false;  // the file's last line lacks its line feed
};

// Held around each pair of appends, so the lines of different files never
// interleave and a torn line is mended before the next line follows it.
std::mutex recordsLock;
// Protected by recordsLock.
RecordFile manifestFile(kManifestName);
RecordFile provenanceFile(kProvenanceName);

}  // namespace

bool AppendRecords(const std::string& archive_dir, std::string_view manifest_line,
                   std::string_view provenance_line) {
  std::lock_guard<std::mutex> guard(recordsLock);
  const bool manifest = manifestFile.Append(archive_dir, manifest_line);
  const bool provenance = provenanceFile.Append(archive_dir, provenance_line);
  return manifest && provenance;
}

bool RecordOrSay(const Provenance& provenance) {
  if (AppendRecords("", ManifestLine(provenance.sha256, provenance.path),
                    ProvenanceLine(provenance))) {
    return true;
  }
  SayNotRecorded(provenance.path);
  return false;
}

void SayNotRecorded(std::string_view path) {
  LogLine(u"Not recorded: " + FromUtf8(path) + u" (cannot write the records)");
  ++downloadTally.not_recorded;
}
