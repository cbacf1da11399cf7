#include "net/entry_page.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "archive/worker_ring.h"
#include "common/console.h"
#include "common/fatal_stop.h"
#include "net/host_pace.h"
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

// Adds to `lines` the request for `entry`, in flight from `turn` on; false
// when there is no turn (the run stopped asking, or none is due).
bool AddRequest(Session& session, int32_t entry, std::optional<HostPace::Clock::time_point> turn,
                std::vector<Text>& lines) {
  if (!turn) return false;
  const std::array<Text, 5> request = GetRequestLines(EntryPath(entry), session.www);
  lines.insert(lines.end(), request.begin(), request.end());
  // Each request in flight is an exchange of its own.
  if (session.stream) {
    session.stream->OpenExchange(TextToBytes(u"http://" + session.www + EntryPath(entry)),
                                 LinesSize(request));
  }
  session.in_flight.push_back({entry, !session.in_flight.empty(), *turn});
  return true;
}

// Adds to `lines`, in order from following[from], the requests that go out
// ahead of their turns: once the host has answered on this connection and
// while it may take them overlapping, as far as the window and what the host
// answers allow, each while hostPace has a turn due at once, so that answers
// are read as they come.
void AddAhead(Session& session, std::span<const int32_t> following, size_t from,
              std::vector<Text>& lines) {
  if (session.record.one_at_a_time || session.answered == 0) return;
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
  for (size_t k = from; k < following.size() && session.in_flight.size() < kPipelineWindow &&
                        sent() < answers &&
                        AddRequest(session, following[k], hostPace.TurnIfDue(), lines);
       ++k) {
  }
}

// Sends the request for `number` unless it is in flight already, and ahead of
// their turns those of `following` that AddAhead allows. `number`'s waits for
// its turn from hostPace. Those that go together go in one write. False when
// the run stopped asking before `number`'s went.
bool SendRequests(Session& session, int32_t number, std::span<const int32_t> following) {
  std::vector<Text> lines;
  if (session.in_flight.empty() && !AddRequest(session, number, hostPace.Turn(), lines)) {
    return false;
  }
  // `number` is the first request in flight, the first of `following` behind it.
  AddAhead(session, following, session.in_flight.size() - 1, lines);
  if (!lines.empty()) SessionWriteLines(&session, lines);
  return true;
}

// After an answer is settled, with none of `following` in flight but the
// first ones: sends the requests AddAhead allows.
void TopUp(Session& session, std::span<const int32_t> following) {
  std::vector<Text> lines;
  AddAhead(session, following, session.in_flight.size(), lines);
  if (!lines.empty()) SessionWriteLines(&session, lines);
}

// Reads a chunked body from the session and takes the entry's facts from it;
// *whole tells whether the body was read to its end. For an entry that
// exists, *record is its Download record, to be handed over.
EntryResult ScanEntryPage(Session* session, bool* whole, std::optional<Download>* record) {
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
  Download& made = record->emplace();
  made.url = std::move(facts.link);
  made.category = std::move(facts.category);
  made.pd = facts.public_domain ? 1 : 2;
  made.entry = session->working_index;
  return result | (facts.public_domain ? PublicDomain : NotPublicDomain);
}

// One response as read from the session.
struct Answer {
  EntryResult result = 0;
  bool started = false;  // some of it arrived
  bool whole = false;    // it was read to its end
  ResponseHead head;     // the final head (after interim ones)
  std::optional<Download> record;  // an existing entry's, to be handed over
};

// Reads the body after a head by its framing and drops it; false when the
// connection ended first, which leaves the session out of step: it is closed.
bool PassOverBody(Session& session, const ResponseHead& head) {
  ResponseBody body(*session.stream, FramingOf(head), /*decode_chunks=*/true);
  body.Drain();
  if (!body.complete()) Cut(&session);
  return body.complete();
}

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
    if (IsInterim(head)) continue;
    // A refusal is read to its end and not shown: it says nothing of the entry.
    if (head.refusal()) {
      answer.whole = PassOverBody(*session, head);
      return answer;
    }
    if (head.ok) {
      if (head.chunked_line) {
        answer.result = ScanEntryPage(session, &answer.whole, &answer.record);
        return answer;
      }
      CloseSession(session);
      FatalStop(u" Server has changed; not using chunked encoding. New download function needed!");
    }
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

// Takes a response read whole into what the session knows of the host;
// false when the host ends the connection after it.
bool NoteWhole(Session& session, const ResponseHead& head) {
  ++session.answered;
  if (head.keep_alive_max >= 0) session.host_answers = session.answered + head.keep_alive_max;
  return !head.connection_close;
}

// Takes the answer to the oldest request in flight into what the session and
// the run know of the host, and gives the entry's result.
EntryResult Settle(Session& session, const Answer& answer) {
  const Session::Request request = session.in_flight.front();
  session.in_flight.pop_front();
  session.refusals = 0;
  PipelineRecord& record = session.record;
  if (answer.head.complete && !answer.head.http11) record.one_at_a_time = true;
  EntryResult result = answer.result;
  // The host ends the connection after this response: nothing more is asked
  // on it.
  if (answer.whole && !NoteWhole(session, answer.head) && (result & Dropped) == 0) {
    session.stream->Close();
    result |= Dropped;
  }
  // A request sent ahead that the host closed on before any of its answer
  // went out is asked for once more, on the new session, where it goes alone.
  if ((result & Dropped) != 0 && !answer.started && request.ahead) result |= Again;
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

// Reads the answers to the requests still in flight and drops them, telling
// hostPace of each refusal; false when the connection ended first or the run
// stopped asking. Their entries are asked for again in their turns.
bool PassOverInFlight(Session& session) {
  while (!session.in_flight.empty()) {
    const Session::Request request = session.in_flight.front();
    session.in_flight.pop_front();
    ResponseHead head;
    do {
      head = ReadHead(&session);
    } while (head.complete && IsInterim(head));
    if (!head.complete) {
      Cut(&session);
      return false;
    }
    if (!head.http11) session.record.one_at_a_time = true;
    if (head.refusal() && !hostPace.Refused(head.status, head.retry_after, 1, request.sent)) {
      return false;
    }
    if (!PassOverBody(session, head)) return false;
    session.stream->FinishExchange(/*whole=*/true);
    if (!NoteWhole(session, head)) return false;
  }
  return true;
}

// The host refused the oldest request in flight, whose answer has been read:
// the requests behind it are passed over and all go again in order, after the
// wait. Refused when the run stops asking; Dropped | Again when the
// connection ended, so that the entry is asked for on a new session; else 0.
EntryResult TakeRefusal(Session& session, const Answer& answer) {
  const Session::Request request = session.in_flight.front();
  session.in_flight.pop_front();
  if (!answer.head.http11) session.record.one_at_a_time = true;
  if (!hostPace.Refused(answer.head.status, answer.head.retry_after, ++session.refusals,
                        request.sent)) {
    return Refused;
  }
  const bool kept = answer.whole && NoteWhole(session, answer.head) && PassOverInFlight(session);
  if (hostPace.stopped()) return Refused;
  if (kept && session.socket && Connected(*session.socket)) return 0;
  session.stream->Close();
  session.in_flight.clear();
  return Dropped | Again;
}

}  // namespace

Text EntryPath(int32_t number) { return kEntryPathPrefix + DecimalText(number); }

EntryResult RequestEntry(Session* session, int32_t number, std::span<const int32_t> following) {
  if (session == nullptr) return 0;
  session->working_index = number;
  for (;;) {
    if (session->in_flight.empty() && (!session->socket || !Connected(*session->socket))) {
      session->refusals = 0;
      return Dropped;
    }
    if (!SendRequests(*session, number, following)) return Refused;
    Answer answer = ReadAnswer(session);
    if (answer.whole) session->stream->FinishExchange(/*whole=*/true);
    if (!answer.head.refusal()) {
      const EntryResult result = Settle(*session, answer);
      if (answer.record) {
        // The hand-off may wait for a download to end: the requests behind
        // go out first, so that the window stays full meanwhile.
        if ((result & Dropped) == 0) TopUp(*session, following);
        HandOff(std::move(*answer.record));
      }
      return result;
    }
    if (const EntryResult result = TakeRefusal(*session, answer)) return result;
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
