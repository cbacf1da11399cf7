#include "net/entry_page.h"

#include <algorithm>
#include <array>
#include <vector>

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

// A host that ends a connection with requests in flight when it has answered
// at most this many on it (its first answer, which went alone, and the first
// three that overlapped) gets one request at a time for the rest of the run.
constexpr int64_t kFirstPipelinedAnswers = 1 + 3;
// So does a host that cuts this many responses short with requests in flight
// behind them.
constexpr int kCutsBorne = 2;

// Sends the request for `number` unless it is in flight already, and ahead of
// their turns those of `following` that the window and the host allow, in one
// write.
void SendRequests(Session& session, int32_t number, std::span<const int32_t> following) {
  // The host answers pipelined requests up to the fewer of what it said on
  // this connection and what it has shown on earlier ones; beyond that, one
  // at a time until it ends the connection.
  int64_t answers = INT64_MAX;
  if (session.host_answers >= 0) answers = session.host_answers;
  if (session.record.per_connection >= 0) answers = std::min(answers, session.record.per_connection);
  // Every request sent on a live connection is either answered whole or
  // still in flight: a response cut short ends the connection.
  const auto sent = [&session] {
    return session.answered + static_cast<int64_t>(session.in_flight.size());
  };
  std::vector<Text> lines;
  auto add = [&](int32_t entry) {
    const std::array<Text, 5> request = GetRequestLines(EntryPath(entry), session.www);
    lines.insert(lines.end(), request.begin(), request.end());
    session.in_flight.push_back(entry);
  };
  if (session.in_flight.empty()) add(number);
  if (!session.record.one_at_a_time && session.answered > 0) {
    for (size_t k = session.in_flight.size() - 1; k < following.size() &&
                                                  session.in_flight.size() < kPipelineWindow &&
                                                  sent() < answers;
         ++k) {
      add(following[k]);
    }
  }
  if (!lines.empty()) SessionWriteLines(&session, lines);
}

// Reads a chunked body from the session and takes the entry's facts from it;
// *whole tells whether the body was read to its end.
EntryResult ScanEntryPage(Session* session, bool* whole) {
  *whole = false;
  PageFacts facts;
  for (;;) {
    ChunkScan scan;
    const Chunk read = ReadChunk(session, scan);
    if (read == Chunk::kCut) return Cut(session);
    if (read == Chunk::kEnd) break;
    if (!scan.EndsInCodeBlock()) scan.Apply(facts);
  }
  *whole = true;
  EntryResult result = 0;
  if (session->stream->Eof() && !Connected(*session->socket)) result |= Dropped;
  if (!facts.exists) return result | NoCode;
  Download record;
  record.url = std::move(facts.link);
  record.category = std::move(facts.category);
  record.pd = facts.public_domain ? 1 : 2;
  record.entry = session->working_index;
  result |= facts.public_domain ? PublicDomain : NotPublicDomain;
  HandOff(std::move(record));
  return result;
}

// One response as read from the session.
struct Answer {
  EntryResult result = 0;
  bool started = false;  // some of it arrived
  bool whole = false;    // it was read to its end
  ResponseHead head;     // the final head (after interim ones)
};

Answer ReadAnswer(Session* session) {
  Answer answer;
  answer.started = session->socket && Connected(*session->socket) && !session->stream->Fill().empty();
  for (;;) {
    answer.head = ReadHead(session);
    const ResponseHead& head = answer.head;
    if (!head.complete) {
      answer.result = Cut(session);
      return answer;
    }
    if (head.ok) {
      if (head.chunked_line) {
        answer.result = ScanEntryPage(session, &answer.whole);
        return answer;
      }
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
    if (!body.complete()) {
      answer.result = UrlMissing | Cut(session);
      return answer;
    }
    answer.whole = true;
    answer.result = UrlMissing;
    if (!session->socket || !Connected(*session->socket)) answer.result |= Dropped;
    return answer;
  }
}

// Takes the answer to the oldest request in flight into what the session and
// the run know of the host, and gives the entry's result.
EntryResult Settle(Session& session, const Answer& answer) {
  session.in_flight.pop_front();
  PipelineRecord& record = session.record;
  if (answer.head.complete && !answer.head.http11) record.one_at_a_time = true;
  EntryResult result = answer.result;
  if (answer.whole) {
    ++session.answered;
    if (answer.head.keep_alive_max >= 0) {
      session.host_answers = session.answered + answer.head.keep_alive_max;
    }
    // The host ends the connection after this response: nothing more is
    // asked on it.
    if (answer.head.connection_close && (result & Dropped) == 0) {
      session.stream->Close();
      result |= Dropped;
    }
  }
  if ((result & Dropped) == 0 || session.in_flight.empty()) return result;
  // A response without framing ends with the connection: that end says
  // nothing of how many requests the host answers.
  if (answer.whole && FramingOf(answer.head).kind == BodyFraming::kToClose) return result;
  // The connection ended with requests in flight behind this response. The
  // latest such end sets the limit, so one early end does not cap the run.
  if (answer.whole || !answer.started) {
    record.per_connection = session.answered;
  } else if (++record.cuts >= kCutsBorne) {
    record.one_at_a_time = true;
  }
  if (session.answered <= kFirstPipelinedAnswers) record.one_at_a_time = true;
  return result;
}

}  // namespace

Text EntryPath(int32_t number) { return kEntryPathPrefix + DecimalText(number); }

EntryResult RequestEntry(Session* session, int32_t number, std::span<const int32_t> following) {
  if (session == nullptr) return 0;
  session->working_index = number;
  if (session->in_flight.empty() && (!session->socket || !Connected(*session->socket))) {
    return Dropped;
  }
  SendRequests(*session, number, following);
  return Settle(*session, ReadAnswer(session));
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
