#include "archive/records_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

namespace {

std::string RecordPath(const std::string& archive_dir, const char* name) {
  if (archive_dir.empty()) return name;
  return archive_dir.back() == '/' ? archive_dir + name : archive_dir + "/" + name;
}

// The bytes a string member of `line` was written from, given its value as
// read (UTF-8): either the value itself or, where the writer escaped lone
// bytes, the value read as ISO-8859-1; the line tells which. None when
// neither gives the line's text (lone bytes mixed with UTF-8).
std::optional<std::string> WrittenBytes(std::string_view line, std::string_view name,
                                        const std::string& value) {
  const std::string member = "\"" + std::string(name) + "\":";
  if (line.find(member + JsonString(value)) != std::string_view::npos) return value;
  std::string bytes;
  for (size_t i = 0; i < value.size(); ++i) {
    const auto lead = static_cast<uint8_t>(value[i]);
    if (lead < 0x80) {
      bytes += value[i];
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < value.size()) {
      bytes += static_cast<char>(((lead & 0x03) << 6) | (value[++i] & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  if (line.find(member + JsonString(bytes)) != std::string_view::npos) return bytes;
  return std::nullopt;
}

// The bytes of a member whose reading stands when the line cannot tell: for
// a value in ASCII, the value itself, whatever the line's escapes.
std::string BytesOrValue(std::string_view line, std::string_view name, std::string&& value) {
  if (std::all_of(value.begin(), value.end(), [](char c) { return (c & 0x80) == 0; })) {
    return std::move(value);
  }
  std::optional<std::string> bytes = WrittenBytes(line, name, value);
  return bytes ? std::move(*bytes) : std::move(value);
}

// The string member `name` of the object; none when absent or not a string.
std::optional<std::string> StringMember(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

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

namespace {

// With `validators` false, the address and the validators are left out.
std::optional<Provenance> ProvenanceOf(const nlohmann::json& object, std::string_view line,
                                       bool validators = true) {
  std::optional<std::string> path = StringMember(object, "path");
  std::optional<std::string> fetched = StringMember(object, "fetched");
  if (!path || !fetched) return std::nullopt;
  Provenance record;
  record.path = BytesOrValue(line, "path", std::move(*path));
  record.fetched = std::move(*fetched);
  const auto number = [&](const char* name) -> const nlohmann::json* {
    const auto found = object.find(name);
    return found != object.end() && found->is_number_integer() ? &*found : nullptr;
  };
  if (const nlohmann::json* entry = number("entry")) record.entry = entry->get<int64_t>();
  if (const nlohmann::json* bytes = number("bytes")) record.bytes = bytes->get<uint64_t>();
  if (const nlohmann::json* status = number("status")) record.status = status->get<int>();
  record.sha256 = StringMember(object, "sha256").value_or("");
  if (!validators) {
  } else if (const std::optional<std::string> url = StringMember(object, "url")) {
    record.url = BytesOrValue(line, "url", std::string(*url));
  }
  if (validators) {
    if (const std::optional<std::string> etag = StringMember(object, "etag")) {
      record.etag = WrittenBytes(line, "etag", *etag);
    }
    if (const std::optional<std::string> modified = StringMember(object, "last_modified")) {
      record.last_modified = WrittenBytes(line, "last_modified", *modified);
    }
  }
  const auto adopted = object.find("adopted");
  record.adopted = adopted != object.end() && adopted->is_boolean() && adopted->get<bool>();
  record.superseded = StringMember(object, "superseded");
  record.by = StringMember(object, "by");
  record.moved_from = StringMember(object, "moved_from");
  record.moved = StringMember(object, "moved");
  const auto warc = object.find("warc");
  if (warc != object.end() && warc->is_object()) {
    const std::optional<std::string> file = StringMember(*warc, "file");
    const auto offset = warc->find("offset");
    if (file && offset != warc->end() && offset->is_number_unsigned()) {
      record.warc = CaptureLocation{*file, offset->get<uint64_t>()};
    }
  }
  return record;
}

// Of one log line, the members of its object a scan reads, taken as the
// parser goes by without building the object: as ProvenanceOf and
// EntryStateOf read them from the parsed object (the last member of a name
// counts; one of another type counts as absent), the address and the
// validators left out.
class ScanLine final : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum Member {
    kPath, kFetched, kSha256, kEntry, kBytes, kStatus, kAdopted, kSuperseded, kBy,
    kMovedFrom, kMoved, kGone, kReturned, kReason, kOther, kMembers
  };
  std::array<bool, kMembers> present{};
  // A string member's value is kept in its slot, which keeps its capacity
  // from line to line; the parser's own buffer is left to it.
  std::array<bool, kMembers> is_string{};
  std::array<std::string, kMembers> slots;
  std::array<std::optional<int64_t>, kMembers> integers;
  std::array<std::optional<bool>, kMembers> booleans;

  std::optional<std::string> String(Member member) const {
    if (!is_string[member]) return std::nullopt;
    return slots[member];
  }

  // False when the line is not a JSON object.
  bool Read(std::string_view line) {
    present.fill(false);
    is_string.fill(false);
    for (auto& value : integers) value.reset();
    for (auto& value : booleans) value.reset();
    depth_ = 0;
    object_ = false;
    return nlohmann::json::sax_parse(line.begin(), line.end(), this) && object_;
  }

  std::optional<Provenance> FileRecord(std::string_view line) {
    if (!is_string[kPath] || !is_string[kFetched]) return std::nullopt;
    Provenance record;
    record.path = BytesOrValue(line, "path", std::string(slots[kPath]));
    record.fetched = slots[kFetched];
    if (integers[kEntry]) record.entry = *integers[kEntry];
    if (integers[kBytes]) record.bytes = static_cast<uint64_t>(*integers[kBytes]);
    if (integers[kStatus]) record.status = static_cast<int>(*integers[kStatus]);
    record.sha256 = String(kSha256).value_or("");
    record.adopted = booleans[kAdopted].value_or(false);
    record.superseded = String(kSuperseded);
    record.by = String(kBy);
    record.moved_from = String(kMovedFrom);
    record.moved = String(kMoved);
    return record;
  }

  std::optional<EntryState> State(std::string_view line) {
    if (!is_string[kPath] || !integers[kEntry]) return std::nullopt;
    EntryState state;
    if (is_string[kGone]) {
      state.gone = true;
      state.time = slots[kGone];
      state.reason = String(kReason).value_or("");
    } else if (is_string[kReturned]) {
      state.time = slots[kReturned];
    } else {
      return std::nullopt;
    }
    state.path = BytesOrValue(line, "path", std::string(slots[kPath]));
    state.entry = *integers[kEntry];
    return state;
  }

  bool null() override { return true; }
  bool boolean(bool value) override {
    if (depth_ == 1) booleans[member_] = value;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    if (depth_ == 1) integers[member_] = value;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ == 1) integers[member_] = static_cast<int64_t>(value);
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    if (depth_ == 1) {
      slots[member_].assign(value);
      is_string[member_] = true;
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object_ = true;
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    member_ = MemberOf(name);
    if (member_ == kOther) return true;
    present[member_] = true;
    is_string[member_] = false;
    integers[member_].reset();
    booleans[member_].reset();
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  static Member MemberOf(std::string_view name) {
    static constexpr std::array<std::string_view, kOther> kNames = {
        "path", "fetched", "sha256", "entry", "bytes", "status", "adopted", "superseded", "by",
        "moved_from", "moved", "gone", "returned", "reason"};
    for (size_t i = 0; i < kNames.size(); ++i) {
      if (kNames[i] == name) return static_cast<Member>(i);
    }
    return kOther;
  }

  int depth_ = 0;
  bool object_ = false;
  Member member_ = kOther;
};

// Calls `each` with every whole line of the log and the offset it starts at.
void ReadLogLines(const std::string& archive_dir,
                  const std::function<void(std::string_view, uint64_t)>& each) {
  // Read a line at a time: the log is the larger record.
  const std::string path = RecordPath(archive_dir, kProvenanceName);
  std::unique_ptr<FILE, int (*)(FILE*)> log(std::fopen(path.c_str(), "re"), std::fclose);
  if (!log) return;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  uint64_t offset = 0;
  while ((length = ::getline(&line, &capacity, log.get())) > 0) {
    if (line[length - 1] != '\n') break;  // a torn last line
    each(std::string_view(line, static_cast<size_t>(length - 1)), offset);
    offset += static_cast<uint64_t>(length);
  }
  std::free(line);
}

}  // namespace

std::optional<Provenance> ParseProvenanceLine(std::string_view line) {
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  return ProvenanceOf(object, line);
}

void ReadProvenanceLog(const std::string& archive_dir,
                       const std::function<void(Provenance&)>& each) {
  ReadLogLines(archive_dir, [&each](std::string_view line, uint64_t) {
    if (std::optional<Provenance> record = ParseProvenanceLine(line)) each(*record);
  });
}

void ScanProvenanceLog(const std::string& archive_dir,
                       const std::function<void(Provenance&, uint64_t)>& file,
                       const std::function<void(EntryState&)>& state) {
  ScanLine scan;
  ReadLogLines(archive_dir, [&](std::string_view line, uint64_t offset) {
    if (!scan.Read(line)) return;
    if (scan.present[ScanLine::kSha256]) {
      if (std::optional<Provenance> record = scan.FileRecord(line)) file(*record, offset);
    } else if (std::optional<EntryState> found = scan.State(line)) {
      state(*found);
    }
  });
}

std::optional<Provenance> ReadProvenanceAt(const std::string& archive_dir, uint64_t offset) {
  const std::string path = RecordPath(archive_dir, kProvenanceName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Provenance> record = ReadProvenanceAt(fd, offset);
  ::close(fd);
  return record;
}

std::optional<Provenance> ReadProvenanceAt(int log_fd, uint64_t offset) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n =
        ::pread(log_fd, buffer, sizeof buffer, static_cast<off_t>(offset + line.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view piece(buffer, static_cast<size_t>(n));
    const size_t end = piece.find('\n');
    line.append(piece.substr(0, end));
    if (end != std::string_view::npos) return ParseProvenanceLine(line);
  }
  return std::nullopt;
}

void ReadProvenanceLog(const std::string& archive_dir,
                       const std::function<void(Provenance&)>& file,
                       const std::function<void(EntryState&)>& state) {
  ScanLine scan;
  ReadLogLines(archive_dir, [&](std::string_view line, uint64_t) {
    if (std::optional<Provenance> record = ParseProvenanceLine(line)) {
      file(*record);
    } else if (scan.Read(line)) {
      if (std::optional<EntryState> found = scan.State(line)) state(*found);
    }
  });
}
