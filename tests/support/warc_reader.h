#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A WARC record as warcio (the npm package, a reader no one here wrote) read it, with digests
// computed by Node beside it (tests/support/warc-read.mjs).
struct WarcioRecord {
  std::string file;
  uint64_t offset = 0;  // of the gzip member that holds it
  std::string type;
  std::map<std::string, std::string> headers;  // WARC header fields as written
  std::string block;
  std::string block_digest;  // "sha256:BASE32" of the block
  // For a record holding an HTTP message: its status (responses) and its payload (the body
  // with the transfer coding removed) as warcio decodes it.
  int status = 0;
  std::optional<std::string> payload_sha256;  // hex
  std::optional<std::string> payload_digest;  // "sha256:BASE32"

  // The field's value; "" when absent.
  std::string Header(const std::string& name) const;
};

// Every record of the files, in order; none when warcio cannot read one of them (reported as
// a test failure, with warcio's reason).
std::optional<std::vector<WarcioRecord>> ReadWithWarcio(const std::vector<std::string>& files);
