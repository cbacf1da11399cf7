/*
 * Formats the text parts of a WARC record. The functions keep no state between calls; their
 * results serve as field values, which WarcHeader joins into the header. WarcDigest goes through
 * Base32, and both date functions end in UtcSeconds, so dates have one form whatever their source.
 */
#include "warc/warc_record.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/fatal_stop.h"

std::string Base32(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string text;
  uint32_t bits = 0;
  int held = 0;
  for (const uint8_t byte : bytes) {
    // Bits already written may fall off the top, as at most 12 are still pending here.
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 5) {
      held -= 5;
      text += kAlphabet[(bits >> held) & 31];
    }
  }
  // The leftover bits are filled up with zeros on the right. The single byte 0x66 gives 01100,
  // "M", then 110 becomes 11000, "Y", and padding makes "MY======".
  if (held > 0) text += kAlphabet[(bits << (5 - held)) & 31];
  while (text.size() % 8 != 0) text += '=';
  return text;
}

std::string WarcDigest(std::string_view hex_digest) {
  std::vector<uint8_t> bytes;
  // Setting bit 0x20 turns "A" to "F" into lower case, so both cases work. Nothing is checked
  // here: the caller must pass valid hex.
  const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex_digest.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(value(hex_digest[i]) * 16 + value(hex_digest[i + 1])));
  }
  return "sha256:" + Base32(bytes);
}

std::string NewWarcRecordId() {
  uint8_t id[16];
  size_t filled = 0;
  while (filled < sizeof id) {
    // The call may be interrupted or return fewer bytes than asked, so the loop goes on from
    // filled.
    const ssize_t n = ::getrandom(id + filled, sizeof id - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FatalStop(u"The kernel's random source cannot be read");
    filled += static_cast<size_t>(n);
  }
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  char text[64];
  std::snprintf(text, sizeof text,
                "<urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x>",
                id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10],
                id[11], id[12], id[13], id[14], id[15]);
  return text;
}

namespace {

std::string UtcSeconds(time_t seconds) {
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

std::string WarcDate(std::chrono::system_clock::time_point time) {
  // floor picks the earlier second for times before 1970 too, and leaves to_time_t nothing to
  // round.
  return UtcSeconds(std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(time)));
}

std::optional<std::string> WarcDateFromRfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto digits = [&](size_t at, size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto at = [&](size_t i, char c) { return i < text.size() && text[i] == c; };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(4, '-') || !at(7, '-') ||
      !(at(10, 'T') || at(10, 't')) || !at(13, ':') || !at(16, ':') || *month < 1 ||
      *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // The first 19 characters are the date and time to the second; a fraction and the zone must use
  // up the rest exactly.
  size_t i = 19;
  if (at(i, '.')) {
    ++i;
    const size_t first = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if ((at(i, 'Z') || at(i, 'z')) && i + 1 == text.size()) {
  } else if ((at(i, '+') || at(i, '-')) && i + 6 == text.size() && at(i + 3, ':')) {
    const auto offset_hour = digits(i + 1, 2), offset_minute = digits(i + 4, 2);
    if (!offset_hour || !offset_minute || *offset_hour > 23 || *offset_minute > 59) {
      return std::nullopt;
    }
    offset_minutes = (*offset_hour * 60 + *offset_minute) * (text[i] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  // A leap second becomes 59, as timegm would carry 60 into the next minute.
  fields.tm_sec = std::min(*second, 59);
  // The fields are local time, so the offset is subtracted: 10:11:45+01:00 has 60 minutes and
  // becomes 09:11:45Z. A "-" offset is negative and so moves the time later.
  return UtcSeconds(timegm(&fields) - offset_minutes * 60);
}

std::string WarcUri(std::string_view uri) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : uri) {
    const auto byte = static_cast<uint8_t>(c);
    // "%" passes unchanged, so a URI that is already encoded is not encoded twice. The bytes C3 A9
    // become "%C3%A9".
    if (byte <= 0x20 || byte >= 0x7F) {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
}

std::string WarcHeader(const WarcFields& fields) {
  std::string header = "WARC/1.1\r\n";
  for (const auto& [name, value] : fields) {
    header += name;
    header += ": ";
    // Values are written as given, so they must hold no CR or LF.
    header += value;
    header += "\r\n";
  }
  header += "\r\n";
  return header;
}
