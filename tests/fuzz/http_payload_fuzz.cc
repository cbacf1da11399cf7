// The response payload decoder on any bytes: the payload and the head's length do not depend
// on how the bytes were split as they arrived, and neither is longer than what arrived.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "warc/http_payload.h"

namespace {

// What one decoding run yields. The defaulted comparison covers all three fields, so a difference
// in payload, head length or status alone is enough to tell two runs apart.
struct Decoded {
  std::string payload;
  std::optional<uint64_t> head_length;
  int status = 0;
  bool operator==(const Decoded&) const = default;
};

Decoded Decode(const std::string& response, bool head_request,
               const std::vector<size_t>& pieces) {
  Decoded decoded;
  HttpPayload payload(head_request, [&](std::span<const uint8_t> bytes) {
    decoded.payload.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  const auto* data = reinterpret_cast<const uint8_t*>(response.data());
  size_t at = 0;
  for (const size_t piece : pieces) {
    // Pieces left over once the response is used up are ignored.
    if (at >= response.size()) break;
    const size_t n = std::min(piece, response.size() - at);
    payload.Feed({data + at, n});
    at += n;
  }
  // The rest goes in as one last feed: ten bytes with pieces {4, 3} arrive as 4, 3 and 3, and with
  // no pieces the whole response arrives at once. This feed is empty when the pieces already
  // covered everything.
  payload.Feed({data + at, response.size() - at});
  decoded.head_length = payload.head_length();
  decoded.status = payload.status();
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool head_request = input.ConsumeBool();
  std::vector<size_t> pieces;
  // The pieces must be drawn before the response, which takes all bytes that remain.
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 64);
  for (size_t i = 0; i < count; ++i) pieces.push_back(input.ConsumeIntegralInRange<size_t>(1, 64));
  const std::string response = input.ConsumeRemainingBytesAsString();

  const Decoded whole = Decode(response, head_request, {});
  const Decoded split = Decode(response, head_request, pieces);
  if (!(whole == split)) std::abort();
  if (whole.payload.size() > response.size()) std::abort();
  if (whole.head_length && *whole.head_length > response.size()) std::abort();
  // The check above has shown that the head is no longer than the response, so this subtraction
  // cannot wrap around.
  if (whole.head_length && whole.payload.size() > response.size() - *whole.head_length) {
    std::abort();
  }
  return 0;
}
