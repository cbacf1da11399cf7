#include "net/entry_page.h"

#include "archive/worker_ring.h"
#include "common/console.h"
#include "common/fatal_stop.h"
#include "net/response_body.h"

namespace {

const Text kEntryPathPrefix = u"/codearcs/codearcs.php?code=";

// A chunk-size or trailer line keeps at most this much: enough for any size.
constexpr size_t kFramingLineKeep = 4096;

// Reads the next response head from the session; an incomplete one when the
// session is not usable or the head was cut short.
ResponseHead ReadHead(Session* session) {
  if (session == nullptr || !session->socket || !Connected(*session->socket)) return {};
  return ReadResponseHead(*session->stream);
}

enum class Chunk { kData, kEnd, kCut };

// Reads the next chunk of a chunked body into the scan as its bytes arrive;
// kEnd after the last chunk's trailer and empty line, kCut when the
// connection ended first.
Chunk ReadChunk(Session* session, ChunkScan& scan) {
  bool arrived = false;
  const Text size_line = SessionReadLine(session, &arrived, kFramingLineKeep);
  if (!arrived) return Chunk::kCut;
  const int64_t size = ChunkSize(size_line);
  if (size < 0) return Chunk::kCut;
  if (size == 0) {
    for (;;) {
      const Text trailer = SessionReadLine(session, &arrived, kFramingLineKeep);
      if (!arrived) return Chunk::kCut;
      if (trailer.empty()) return Chunk::kEnd;
    }
  }
  const bool whole = SessionPassBytes(session, size, [&scan](std::span<const uint8_t> bytes) {
    scan.Feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
  if (!whole) return Chunk::kCut;
  SessionReadLine(session, &arrived, kFramingLineKeep);  // the line end after the chunk data
  return arrived ? Chunk::kData : Chunk::kCut;
}

// Echoes a non-200 body's lines as they arrive, through its first empty line,
// as "FLUSH: " lines; when the body ends without one, a last "FLUSH: " line
// follows what arrived.
void EchoBody(ResponseBody& body) {
  for (;;) {
    bool terminated = false;
    const Text line = ReadLine(body, &terminated);
    if (!terminated) {
      if (!line.empty()) LogLine(u"FLUSH: " + line);
      LogLine(u"FLUSH: ");
      return;
    }
    LogLine(u"FLUSH: " + line);
    if (line.empty()) return;
  }
}

// A response that cannot be read to its end leaves the session out of step
// with the host: its connection is closed and counts as dropped.
EntryResult Cut(Session* session) {
  if (session->stream) session->stream->Close();
  return Dropped;
}

bool IsInterim(const ResponseHead& head) { return !head.status.empty() && head.status[0] == u'1'; }

}  // namespace

Text EntryPath(int32_t number) { return kEntryPathPrefix + DecimalText(number); }

EntryResult RequestEntry(Session* session, int32_t number) {
  if (session == nullptr) return 0;
  session->working_index = number;
  if (!session->socket || !Connected(*session->socket)) return Dropped;
  return RequestPage(session, EntryPath(session->working_index));
}

EntryResult RequestPage(Session* session, const Text& path) {
  if (session == nullptr) return 0;
  SessionWriteLines(session, {u"GET " + path + u" HTTP/1.1", u"Host: " + session->www,
                              u"User-Agent: Vantrel", u"Accept: text/plain", u""});
  for (;;) {
    const ResponseHead head = ReadHead(session);
    if (!head.complete) return Cut(session);
    if (head.ok) {
      if (head.chunked_line) return ScanEntryPage(session);
      CloseSession(session);
      FatalStop(u" Server has changed; not using chunked encoding. New download function needed!");
    }
    if (IsInterim(head)) continue;
    // The body is read by its framing, echoed as it arrives and never held
    // whole. Its status arrived whole, so a body cut short is still a missing
    // page, on a connection that is gone.
    ResponseBody body(*session->stream, FramingOf(head), /*decode_chunks=*/true);
    EchoBody(body);
    body.Drain();
    if (!body.complete()) return UrlMissing | Cut(session);
    EntryResult result = UrlMissing;
    if (!session->socket || !Connected(*session->socket)) result |= Dropped;
    return result;
  }
}

EntryResult ScanEntryPage(Session* session) {
  PageFacts facts;
  for (;;) {
    ChunkScan scan;
    const Chunk read = ReadChunk(session, scan);
    if (read == Chunk::kCut) return Cut(session);
    if (read == Chunk::kEnd) break;
    if (!scan.EndsInCodeBlock()) scan.Apply(facts);
  }
  EntryResult result = 0;
  if (session->stream->Eof() && !Connected(*session->socket)) result |= Dropped;
  if (!facts.exists) return result | NoCode;
  Download record;
  record.url = std::move(facts.link);
  record.category = std::move(facts.category);
  record.pd = facts.public_domain ? 1 : 2;
  result |= facts.public_domain ? PublicDomain : NotPublicDomain;
  HandOff(std::move(record));
  return result;
}

int64_t ChunkSize(const Text& size_line) {
  int64_t size = 0;
  for (char16_t c : size_line) {
    int digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else break;  // ";" and the extension after it end the digits too
    size = size * 16 + digit;
    if (size >= (int64_t{1} << 31)) return -1;
  }
  return size;
}
