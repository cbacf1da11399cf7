/*
 * Turns manifest text back into records of digest and path. ParseManifest cuts the text at line
 * feeds and hands each piece to ParseManifestLine, which checks the layout, lowers the digest's
 * letters and undoes the name's escapes. Lines that fail are skipped, and the rest keep their
 * order, duplicates included.
 */
#include <cstddef>

#include "archive/records.h"

namespace {

constexpr size_t kHexDigits = 64;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char LowerHex(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name of an escaped line: "\\" is a backslash, "\n" a line feed; none
// for any other backslash.
std::optional<std::string> UnescapeName(std::string_view escaped) {
  std::string name;
  name.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      name += escaped[i];
      continue;
    }
    // Stepping onto the second byte consumes the pair, so in backslash, backslash, "n" the "n"
    // stays a letter.
    if (++i == escaped.size()) return std::nullopt;
    if (escaped[i] == '\\') {
      name += '\\';
    } else if (escaped[i] == 'n') {
      name += '\n';
    } else {
      return std::nullopt;
    }
  }
  return name;
}

}  // namespace

std::optional<ManifestRecord> ParseManifestLine(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  // The mark stands before the digest, so it must come off before the fixed offsets below hold.
  const bool escaped = line.starts_with('\\');
  if (escaped) line.remove_prefix(1);
  // The digest, a space, then " " (text mode) or "*" (binary mode) before the name.
  if (line.size() < kHexDigits + 3 || line[kHexDigits] != ' ' ||
      (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*')) {
    return std::nullopt;
  }
  ManifestRecord record;
  for (size_t i = 0; i < kHexDigits; ++i) {
    if (!IsHexDigit(line[i])) return std::nullopt;
    record.sha256 += LowerHex(line[i]);
  }
  // The name starts at byte 66; the size check above required 67, so it is never empty.
  const std::string_view name = line.substr(kHexDigits + 2);
  if (!escaped) {
    record.path = name;
    return record;
  }
  std::optional<std::string> unescaped = UnescapeName(name);
  if (!unescaped) return std::nullopt;
  record.path = std::move(*unescaped);
  return record;
}

std::vector<ManifestRecord> ParseManifest(std::string_view text) {
  std::vector<ManifestRecord> records;
  // Text after the last line feed is never parsed, so a torn last line yields no record.
  for (size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    if (std::optional<ManifestRecord> record = ParseManifestLine(text.substr(0, end))) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}
