#pragma once

#include <cstdint>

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
};

// "/codearcs/codearcs.php?code=" followed by the number in decimal.
Text EntryPath(int32_t number);

// Requests entry `number` on the session (none gives 0). For an entry that
// exists, hands a Download record to the worker ring before returning. A
// complete "200" response without chunked coding ends the process.
EntryResult RequestEntry(Session* session, int32_t number);
EntryResult RequestPage(Session* session, const Text& path);
// Reads a chunked body from the session and takes the entry's facts from it.
EntryResult ScanEntryPage(Session* session);

// The size a chunk-size line declares (extension after ";" ignored, leading
// hexadecimal digits); -1 for a size of 2^31 or more.
int64_t ChunkSize(const Text& size_line);
