#include "warc/warc_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>

#include "archive/records.h"
#include "common/console.h"
#include "common/settings.h"
#include "warc/gzip_member.h"
#include "warc/http_payload.h"
#include "warc/spool.h"
#include "warc/warc_file.h"
#include "warc/warc_record.h"
#include "warc/warc_repair.h"

namespace {

// A response's bytes past this are held in a temporary file, as are a record's compressed bytes
// past the smaller bound.
constexpr size_t kReceivedInMemory = size_t{1} << 20;
constexpr size_t kCompressedInMemory = size_t{256} << 10;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string DigestOf(std::string_view bytes) {
  Sha256 digest;
  digest.Update(Bytes(bytes));
  return WarcDigest(digest.HexDigest());
}

// The run's arguments on one line: an argument holding a blank, a quote, a backslash or a
// control character is written in double quotes, with \" \\ and \xHH inside.
std::string ArgumentsLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    const bool quoted = argument.empty() || argument.find_first_of(" \"\\") != std::string::npos ||
                        std::any_of(argument.begin(), argument.end(), [](char c) {
                          return static_cast<uint8_t>(c) < 0x20 || c == 0x7F;
                        });
    if (!quoted) {
      line += argument;
      continue;
    }
    line += '"';
    for (const char c : argument) {
      const auto byte = static_cast<uint8_t>(c);
      if (c == '"' || c == '\\') {
        line += '\\';
        line += c;
      } else if (byte < 0x20 || byte == 0x7F) {
        static constexpr char kHex[] = "0123456789abcdef";
        line += "\\x";
        line += kHex[byte >> 4];
        line += kHex[byte & 15];
      } else {
        line += c;
      }
    }
    line += '"';
  }
  return line;
}

// A whole record, header, block and the end after it, as one gzip member in out. `block` adds
// the block's bytes to the member; false when a spool failed.
bool CompressRecord(std::string_view header, const std::function<bool(GzipMember&)>& block,
                    Spool& out) {
  GzipMember member(out);
  return member.Add(Bytes(header)) && block(member) && member.Add(Bytes(kWarcRecordEnd)) &&
         member.Finish();
}

bool CopyTo(const Spool& spool, int fd) {
  return spool.Read(0, spool.size(), [fd](std::span<const uint8_t> piece) {
    return WriteAllTo(fd, piece);
  });
}

}  // namespace

// WarcWriter ------------------------------------------------------------------

struct WarcWriter::State {
  std::string archive_dir;
  std::string directory;  // warc/ in the archive directory
  std::string stamp;
  std::string warcinfo_block;
  std::atomic<bool> failed{false};
  std::atomic<bool> said{false};

  // Held while a file is opened, appended to or closed; never across anything but local file
  // writes.
  std::mutex warcLock;
  // Protected by warcLock.
  int fd = -1;            // the open file, or -1
  std::string name;       // its name without ".open" (or the name the next file will take)
  uint64_t size = 0;      // its bytes
  uint64_t warcinfo_size = 0;
  int serial = 0;
  bool torn = false;      // it ends in part of a member: left with ".open" for the next run

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  std::string OpenPath() const { return directory + "/" + name + std::string(kWarcOpenSuffix); }

  // Says "Not recorded: warc/NAME (cannot write the WARC)" the first time; any thread.
  void Fail(const std::string& file) {
    failed = true;
    if (!said.exchange(true)) {
      LogLine(u"Not recorded: " + FromUtf8(std::string(kWarcDirectory) + "/" + file) +
              u" (cannot write the WARC)");
    }
  }

  // Opens the next free name with ".open" and writes its warcinfo; false when either failed.
  // Holds warcLock.
  bool OpenNextFile() {
    while (true) {
      name = WarcFileName(stamp, serial);
      if (::access((directory + "/" + name).c_str(), F_OK) == 0) {
        ++serial;
        continue;
      }
      fd = ::open(OpenPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
      if (fd >= 0) break;
      if (errno != EEXIST) return false;
      ++serial;
    }
    const std::string header = WarcHeader({
        {"WARC-Type", "warcinfo"},
        {"WARC-Record-ID", NewWarcRecordId()},
        {"WARC-Date", WarcDate(std::chrono::system_clock::now())},
        {"WARC-Filename", name},
        {"Content-Type", "application/warc-fields"},
        {"Content-Length", std::to_string(warcinfo_block.size())},
        {"WARC-Block-Digest", DigestOf(warcinfo_block)},
    });
    Spool member(directory, kCompressedInMemory);
    const bool written =
        CompressRecord(header, [&](GzipMember& m) { return m.Add(Bytes(warcinfo_block)); },
                       member) &&
        CopyTo(member, fd);
    if (!written) {
      // It holds no record: nothing of it is kept.
      ::close(fd);
      fd = -1;
      ::unlink(OpenPath().c_str());
      return false;
    }
    size = warcinfo_size = member.size();
    torn = false;
    return true;
  }

  // Closes the open file and drops ".open"; the name it now has, or "" when it keeps ".open".
  // Holds warcLock.
  std::string CloseFile() {
    ::close(fd);
    fd = -1;
    ++serial;
    if (torn) return "";
    if (::rename(OpenPath().c_str(), (directory + "/" + name).c_str()) != 0) {
      Fail(name);
      return "";
    }
    return name;
  }

  // Appends the two members whole and adjacent; where the second went.
  std::optional<WarcLocation> Append(const Spool& first, const Spool& second, bool compressed) {
    std::string closed;  // a file closed to make room; recorded after the lock
    std::optional<WarcLocation> location;
    {
      std::lock_guard<std::mutex> guard(warcLock);
      if (failed) return std::nullopt;
      const uint64_t bytes = first.size() + second.size();
      if (fd >= 0 && StartsNewWarcFile(size, warcinfo_size, bytes)) closed = CloseFile();
      if (!compressed || (fd < 0 && !OpenNextFile())) {
        if (fd < 0) name = WarcFileName(stamp, serial);
        Fail(name);
        return std::nullopt;
      }
      const uint64_t start = size;
      if (CopyTo(first, fd) && CopyTo(second, fd)) {
        size += bytes;
        location = WarcLocation{name, start + first.size()};
      } else {
        // The file is cut back to its last whole record, so it still closes complete.
        torn = ::ftruncate(fd, static_cast<off_t>(start)) != 0;
        Fail(name);
      }
    }
    if (!closed.empty() && !RecordClosedWarcFile(archive_dir, closed)) Fail(closed);
    return location;
  }
};

WarcWriter::WarcWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
WarcWriter::~WarcWriter() = default;

std::unique_ptr<WarcWriter> WarcWriter::Open(const std::string& archive_dir,
                                             const std::string& stamp, const std::string& host,
                                             std::vector<std::string> arguments) {
  const std::string directory = ArchivePath(archive_dir, kWarcDirectory);
  struct stat status {};
  if ((::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) ||
      ::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    LogLine(u"Not recorded: " + FromUtf8(kWarcDirectory) + u" (cannot write the WARC)");
    return nullptr;
  }
  RepairOpenWarcFiles(archive_dir);
  auto state = std::make_unique<State>();
  state->archive_dir = archive_dir;
  state->directory = directory;
  state->stamp = stamp;
  state->warcinfo_block = "software: archive-mirror " + std::string(ProgramVersion()) +
                          "\r\nformat: WARC File Format 1.1\r\nhost: " + host +
                          "\r\narguments: " + ArgumentsLine(arguments) + "\r\n";
  return std::make_unique<WarcWriter>(std::move(state));
}

bool WarcWriter::Close() {
  State& s = *state_;
  std::string closed;
  {
    std::lock_guard<std::mutex> guard(s.warcLock);
    if (s.fd >= 0) closed = s.CloseFile();
  }
  if (!closed.empty() && !RecordClosedWarcFile(s.archive_dir, closed)) s.Fail(closed);
  return !s.failed;
}

bool WarcWriter::failed() const { return state_->failed; }

// WarcExchange ----------------------------------------------------------------

struct WarcExchange::State {
  State(WarcWriter::State& writer, std::string_view target_uri, std::string_view ip_address,
        std::string request, std::chrono::system_clock::time_point sent)
      : writer(writer),
        target_uri(target_uri),
        ip_address(ip_address),
        request(std::move(request)),
        sent(sent),
        received(writer.directory, kReceivedInMemory),
        payload(this->request.starts_with("HEAD "),
                [this](std::span<const uint8_t> bytes) { payload_digest.Update(bytes); }) {}

  WarcWriter::State& writer;
  std::string target_uri;
  std::string ip_address;
  std::string request;
  std::chrono::system_clock::time_point sent;
  Spool received;
  Sha256 block_digest;
  Sha256 payload_digest;
  HttpPayload payload;
};

std::unique_ptr<WarcExchange> WarcWriter::Begin(std::string_view target_uri,
                                                std::string_view ip_address, std::string request,
                                                std::chrono::system_clock::time_point sent) {
  return std::make_unique<WarcExchange>(std::make_unique<WarcExchange::State>(
      *state_, target_uri, ip_address, std::move(request), sent));
}

WarcExchange::WarcExchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
WarcExchange::~WarcExchange() = default;

void WarcExchange::Received(std::span<const uint8_t> bytes) {
  State& s = *state_;
  s.received.Append(bytes);
  s.block_digest.Update(bytes);
  s.payload.Feed(bytes);
}

std::optional<WarcLocation> WarcExchange::End(WarcTruncation truncation,
                                              const WarcRevisit* revisit) {
  State& s = *state_;
  if (s.writer.failed) return std::nullopt;
  const std::string request_id = NewWarcRecordId();
  const std::string response_id = NewWarcRecordId();
  const std::string date = WarcDate(s.sent);
  const std::string target = WarcUri(s.target_uri);
  const auto common = [&](const char* type, const std::string& id, const std::string& other) {
    WarcFields fields = {{"WARC-Type", type}, {"WARC-Record-ID", id}, {"WARC-Date", date},
                         {"WARC-Target-URI", target}};
    if (!s.ip_address.empty()) fields.emplace_back("WARC-IP-Address", s.ip_address);
    fields.emplace_back("WARC-Concurrent-To", other);
    return fields;
  };

  WarcFields request_fields = common("request", request_id, response_id);
  request_fields.insert(request_fields.end(),
                        {{"Content-Type", "application/http;msgtype=request"},
                         {"Content-Length", std::to_string(s.request.size())},
                         {"WARC-Block-Digest", DigestOf(s.request)}});

  // A revisit's block is the response's head alone (all of it, when its end never came).
  uint64_t block_length = s.received.size();
  std::string block_digest;
  bool readable = !s.received.failed();
  if (revisit) {
    block_length = s.payload.head_length().value_or(s.received.size());
    Sha256 head_digest;
    readable = readable && s.received.Read(0, block_length, [&](std::span<const uint8_t> piece) {
      head_digest.Update(piece);
      return true;
    });
    block_digest = WarcDigest(head_digest.HexDigest());
  } else {
    block_digest = WarcDigest(s.block_digest.HexDigest());
  }
  const std::string payload_digest = WarcDigest(s.payload_digest.HexDigest());

  WarcFields response_fields = common(revisit ? "revisit" : "response", response_id, request_id);
  if (revisit) {
    const bool not_modified = revisit->profile == WarcRevisit::Profile::kServerNotModified;
    response_fields.emplace_back(
        "WARC-Profile", not_modified
                            ? "http://netpreserve.org/warc/1.1/revisit/server-not-modified"
                            : "http://netpreserve.org/warc/1.1/revisit/identical-payload-digest");
    if (!revisit->refers_to_target_uri.empty()) {
      response_fields.emplace_back("WARC-Refers-To-Target-URI",
                                   WarcUri(revisit->refers_to_target_uri));
    }
    if (const auto when = WarcDateFromRfc3339(revisit->refers_to_date)) {
      response_fields.emplace_back("WARC-Refers-To-Date", *when);
    }
  }
  response_fields.insert(response_fields.end(),
                         {{"Content-Type", "application/http;msgtype=response"},
                          {"Content-Length", std::to_string(block_length)},
                          {"WARC-Block-Digest", block_digest}});
  // A not-modified answer carries no payload to name.
  if (!revisit || revisit->profile == WarcRevisit::Profile::kIdenticalPayloadDigest) {
    response_fields.emplace_back("WARC-Payload-Digest", payload_digest);
  }
  static constexpr const char* kTruncated[] = {"", "length", "time", "disconnect"};
  if (truncation != WarcTruncation::kNone) {
    response_fields.emplace_back("WARC-Truncated", kTruncated[static_cast<int>(truncation)]);
  }

  Spool request_member(s.writer.directory, kCompressedInMemory);
  Spool response_member(s.writer.directory, kCompressedInMemory);
  const bool compressed =
      readable &&
      CompressRecord(WarcHeader(request_fields),
                     [&](GzipMember& m) { return m.Add(Bytes(s.request)); }, request_member) &&
      CompressRecord(WarcHeader(response_fields),
                     [&](GzipMember& m) {
                       return s.received.Read(0, block_length,
                                              [&](std::span<const uint8_t> piece) {
                                                return m.Add(piece);
                                              });
                     },
                     response_member);
  return s.writer.Append(request_member, response_member, compressed);
}
