/*
 * Runs a Node script over WARC files and turns its output, one JSON object a line, into
 * WarcioRecord values. Block bytes travel as base64 inside the JSON and are decoded here. A
 * nonzero exit drops the whole result, including records printed before it.
 */
#include "support/warc_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/program_run.h"

namespace {

// Gathers six bits a character and emits a byte once eight are held. For "TWE=", T (19) and W (22)
// make 1238 with 12 bits held; 1238 >> 4 is 77, 'M', and the 4 bits left join E to give 'a'.
std::string DecodeBase64(const std::string& text) {
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    // Padding and line breaks are skipped; bits left over at the end are dropped.
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

std::string WarcioRecord::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

std::optional<std::vector<WarcioRecord>> ReadWithWarcio(const std::vector<std::string>& files) {
  std::vector<std::string> argv = {"/usr/bin/env", "node",
                                   std::string(SOURCE_DIR) + "/tests/support/warc-read.mjs"};
  argv.insert(argv.end(), files.begin(), files.end());
  const RunResult run = RunCommand(argv);
  if (run.exit_status != 0) {
    ADD_FAILURE() << "warcio could not read the WARC: " << run.err;
    return std::nullopt;
  }
  std::vector<WarcioRecord> records;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto json = nlohmann::json::parse(line);
    WarcioRecord record;
    record.file = json["file"];
    record.offset = json["offset"];
    record.type = json["type"];
    for (const auto& [name, value] : json["headers"].items()) record.headers[name] = value;
    record.block = DecodeBase64(json["block_base64"]);
    record.block_digest = json["block_digest"];
    // A record without an HTTP status keeps the default 0.
    if (json.contains("status") && json["status"].is_number()) record.status = json["status"];
    if (json.contains("payload_sha256")) {
      record.payload_sha256 = json["payload_sha256"];
      record.payload_digest = json["payload_digest"];
    }
    records.push_back(std::move(record));
  }
  return records;
}
