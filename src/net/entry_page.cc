#include "net/entry_page.h"

#include <optional>
#include <vector>

#include "archive/worker_ring.h"
#include "common/console.h"
#include "common/fatal_stop.h"
#include "net/http_head.h"

namespace {

const Text kEntryPathPrefix = u"/codearcs/codearcs.php?code=";
const Text kChunkedHeader = u"transfer-encoding: chunked";
const Text kCodeBlockStart = u"<tr ><td class=\"cell\"><pre class=\"code\">";
const Text kCodeBlockEnd = u"</pre></td></tr>";
const Text kCategoryLink = u"<a href=codearcs.php>Code archives</a>/<a href=codearcs.php?cat=";
const Text kInternalError = u"ERROR: Internal error";
const Text kPublicDomain =
    u"This code has been declared by its author to be Public Domain code.";
const Text kDownloadMarker = u">Download source code<";

// One response head as read from the session.
struct Head {
  bool ok = false;       // an "HTTP/" line with status "200" decided last
  bool chunked = false;  // a "transfer-encoding: chunked" line was seen
  Text status;           // StatusCode of the first line
  std::vector<Text> fields;  // the lines after the first
};

// Reads a head through its empty line; none when the connection ended first.
std::optional<Head> ReadHead(Session* session) {
  Head head;
  for (bool first = true;; first = false) {
    bool arrived = false;
    Text line = SessionReadLine(session, &arrived);
    if (!arrived) return std::nullopt;
    if (Lower(Left(line, 26)) == kChunkedHeader) head.chunked = true;
    if (Left(line, 5) == u"HTTP/") head.ok = StatusCode(line) == u"200";
    if (first) head.status = StatusCode(line);
    if (line.empty()) return head;
    if (!first) head.fields.push_back(std::move(line));
  }
}

enum class Chunk { kData, kEnd, kCut };

// Reads the next chunk of a chunked body into *data; kEnd after the last
// chunk's trailer and empty line, kCut when the connection ended first.
Chunk ReadChunk(Session* session, Text* data) {
  bool arrived = false;
  const Text size_line = SessionReadLine(session, &arrived);
  if (!arrived) return Chunk::kCut;
  const int64_t size = ChunkSize(size_line);
  if (size < 0) return Chunk::kCut;
  if (size == 0) {
    for (;;) {
      Text trailer = SessionReadLine(session, &arrived);
      if (!arrived) return Chunk::kCut;
      if (trailer.empty()) return Chunk::kEnd;
    }
  }
  *data = SessionReadString(session, size, &arrived);
  if (!arrived) return Chunk::kCut;
  SessionReadLine(session, &arrived);  // the line end after the chunk data
  return arrived ? Chunk::kData : Chunk::kCut;
}

bool ChunkedCoding(const Head& head) {
  std::optional<Text> value = HeaderValue(head.fields, u"transfer-encoding");
  if (!value) return false;
  const Text codings = Lower(*value);
  const size_t comma = codings.rfind(u',');
  Text last = comma == Text::npos ? codings : codings.substr(comma + 1);
  const size_t first = last.find_first_not_of(u" \t");
  return first != Text::npos && last.substr(first) == u"chunked";
}

// Reads the body of a non-200 response as its head frames it; none when the
// connection ended before the body was complete.
std::optional<Text> ReadBody(Session* session, const Head& head) {
  if (head.status == u"204" || head.status == u"304") return Text();
  Text body;
  if (ChunkedCoding(head)) {
    for (;;) {
      Text data;
      switch (ReadChunk(session, &data)) {
        case Chunk::kCut: return std::nullopt;
        case Chunk::kEnd: return body;
        case Chunk::kData: body += data; break;
      }
    }
  }
  if (std::optional<int64_t> length = ContentLength(head.fields)) {
    bool arrived = false;
    body = SessionReadString(session, *length, &arrived);
    if (!arrived && *length > 0) return std::nullopt;
    return body;
  }
  // Neither framing: the body runs to the connection's close.
  while (session->stream && session->socket && Connected(*session->socket)) {
    std::span<const uint8_t> ready = session->stream->Fill();
    if (ready.empty()) break;
    body.append(ready.begin(), ready.end());
    session->stream->Consume(ready.size());
  }
  return body;
}

// Echoes a body's lines, through its first empty line, as "FLUSH: " lines.
void EchoBody(const Text& body) {
  size_t begin = 0;
  while (begin < body.size()) {
    size_t end = body.find_first_of(u"\n", begin);
    const size_t nul = body.find(u'\0', begin);
    if (nul < end) end = nul;
    if (end == Text::npos) end = body.size();
    Text line = body.substr(begin, end - begin);
    std::erase(line, u'\r');
    LogLine(u"FLUSH: " + line);
    if (line.empty()) return;
    begin = end + 1;
  }
  LogLine(u"FLUSH: ");
}

bool IsInterim(const Head& head) { return !head.status.empty() && head.status[0] == u'1'; }

}  // namespace

Text EntryPath(int32_t number) { return kEntryPathPrefix + DecimalText(number); }

Text StatusCode(const Text& line) {
  if (Left(line, 5) != u"HTTP/") return Text();
  return Mid(line, Find(line, u" ", 1) + 1, 3);
}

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
    std::optional<Head> head = ReadHead(session);
    if (!head) return Dropped;
    if (head->ok) {
      if (head->chunked) return ScanEntryPage(session);
      CloseSession(session);
      FatalStop(u" Server has changed; not using chunked encoding. New download function needed!");
    }
    if (IsInterim(*head)) continue;
    std::optional<Text> body = ReadBody(session, *head);
    if (!body) return Dropped;
    EchoBody(*body);
    EntryResult result = UrlMissing;
    if (!session->socket || !Connected(*session->socket)) result |= Dropped;
    return result;
  }
}

EntryResult ScanEntryPage(Session* session) {
  PageFacts facts;
  for (;;) {
    Text chunk;
    const Chunk read = ReadChunk(session, &chunk);
    if (read == Chunk::kCut) return Dropped;
    if (read == Chunk::kEnd) break;
    if (!EndsInCodeBlock(chunk)) SearchChunk(chunk, facts);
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

bool EndsInCodeBlock(const Text& chunk) {
  if (!chunk.ends_with(kCodeBlockEnd)) return false;
  // The pieces between "<br>" separators cannot overlap, so the last piece is
  // what follows the last separator; the end marker holds no part of one.
  size_t piece_start = chunk.size();
  while (piece_start >= 4 && !(chunk[piece_start - 1] == u'>' && chunk[piece_start - 4] == u'<' &&
                               chunk[piece_start - 3] == u'b' && chunk[piece_start - 2] == u'r')) {
    --piece_start;
  }
  if (piece_start < 4) piece_start = 0;
  return std::u16string_view(chunk).substr(piece_start).starts_with(kCodeBlockStart);
}

void SearchChunk(const Text& chunk, PageFacts& facts) {
  if (int p = Find(chunk, kCategoryLink, 1); p != 0) {
    const int g = Find(chunk, u">", p + 64);
    const int l = Find(chunk, u"<", g);
    facts.category = Slice(chunk, g, l - 1);
  }
  if (Find(chunk, kInternalError, 1) != 0) facts.exists = false;
  if (Find(chunk, kPublicDomain, 1) != 0) facts.public_domain = true;
  if (Find(chunk, kDownloadMarker, 1) != 0) {
    const int q1 = Find(chunk, u"\"", 1);
    const int q2 = Find(chunk, u"\"", q1 + 1);
    facts.link = Mid(chunk, q1 + 1, q2 - 1 - q1);
  }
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
