#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/chunk_scan.h"
#include "net/http_head.h"
#include "net/session.h"

// Outcome of one entry page request, as bit flags.
using EntryResult = int;
enum : EntryResult {
  PublicDomain = 1,     // the entry exists and is declared public domain
  NotPublicDomain = 2,  // the entry exists and is not declared public domain
  NoCode = 4,           // the page shows the internal-error text: no such entry
  Dropped = 8,          // the connection was found gone (or a response was cut short)
  UrlMissing = 16,      // the status code was not "200"
  // With Dropped: the entry is to be asked for again on a new session (its
  // request went out ahead of an earlier answer and got no byte back, or
  // the host refused it and ended the connection).
  Again = 32,
  Refused = 64,  // the host refused the request (429, 503) until the run stopped asking
};

// "/codearcs/codearcs.php?code=" followed by the number in decimal.
Text EntryPath(int32_t number);

// The most requests in flight on the session at once.
inline constexpr size_t kPipelineWindow = 10;

// Requests entry `number` on the session (none gives 0) and reads its
// response. `following` holds the entries whose turns come next, in order:
// once the host has answered on this connection and shown that it keeps it,
// their requests go out ahead of their turns, up to kPipelineWindow in flight,
// so the requests in flight are always `number` and the first of `following`.
// A result with Dropped leaves the requests behind `number` unanswered: the
// caller asks for those entries again on a new session. A request the host
// refuses (429, 503) is read to its end and made again, with the requests
// behind it, in order, as hostPace allows. For an entry that exists, hands a
// Download record to the worker ring before returning, once the requests of
// `following` that the window now has room for have gone out: while the
// hand-off waits for a download, kPipelineWindow entries in `following` keep
// the window full. A complete "200"
// response without chunked coding ends the process.
EntryResult RequestEntry(Session* session, int32_t number,
                         std::span<const int32_t> following = {});

// The size a chunk-size line declares (extension after ";" ignored, leading
// hexadecimal digits); -1 for a size of 2^31 or more.
int64_t ChunkSize(const Text& size_line);
