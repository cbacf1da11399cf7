#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The pieces of a WARC 1.1 record other than its block: the header, identifiers, dates and
// digests as the format writes them.

// RFC 4648 base32 (A-Z, 2-7), padded with "=" to a multiple of eight characters.
std::string Base32(std::span<const uint8_t> bytes);

// A SHA-256 digest as WARC digest fields carry it: "sha256:" and the base32 of its 32 bytes.
// hex_digest: 64 hex digits, as Sha256::HexDigest gives them.
std::string WarcDigest(std::string_view hex_digest);

// "<urn:uuid:...>" of a random (version 4) UUID from the kernel's random source.
std::string NewWarcRecordId();

// UTC to the second, "2026-12-18T09:11:45Z".
std::string WarcDate(std::chrono::system_clock::time_point time);
// An RFC 3339 time ("2026-12-18T09:11:45.123Z", "2026-12-18T10:11:45+01:00") as a WARC date;
// none when it is not one.
std::optional<std::string> WarcDateFromRfc3339(std::string_view text);

// A URI as a field value: each byte that a URI may not hold (controls, space, non-ASCII) is
// percent-encoded, so the value stays on its line.
std::string WarcUri(std::string_view uri);

// The record's header: "WARC/1.1", the named fields in order, and the empty line that ends it.
using WarcFields = std::vector<std::pair<std::string, std::string>>;
std::string WarcHeader(const WarcFields& fields);

// What follows every record's block.
inline constexpr std::string_view kWarcRecordEnd = "\r\n\r\n";
