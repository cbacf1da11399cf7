// The entry-page exchange on a session whose host sends the input: any
// response bytes, arriving in receives of any sizes. The worker ring is
// replaced by a recorder, so no download starts.
//
// Input: one byte that chooses the receive sizes (0: as whole as possible),
// then the bytes the host sends before it closes the connection.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/download.h"
#include "fuzz_support.h"
#include "net/entry_page.h"
#include "reference.h"

namespace {

const std::string kChangedMessage =
    " Server has changed; not using chunked encoding. New download function needed!";
const Text kCodeBlockStart = u"<tr ><td class=\"cell\"><pre class=\"code\">";
const Text kCodeBlockEnd = u"</pre></td></tr>";
const Text kCategoryLink = u"<a href=codearcs.php>Code archives</a>/<a href=codearcs.php?cat=";
constexpr int kMostRequests = 64;

std::vector<Download> handed;

// One RequestEntry: its result (-1 for a fatal stop), what it printed, and
// how many records had been handed over when it returned.
struct Call {
  EntryResult result;
  std::string console;
  size_t records;
  bool operator==(const Call&) const = default;
};

struct Outcome {
  std::vector<Call> calls;
  std::vector<Download> records;
  std::string fatal;
};

bool SameRecords(const std::vector<Download>& a, const std::vector<Download>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Download& x, const Download& y) {
    return x.url == y.url && x.category == y.category && x.pd == y.pd;
  });
}

// Requests entries on a session over the input until the connection is
// found dropped or the process would stop.
Outcome RunSession(std::string_view response, uint8_t mode) {
  Outcome outcome;
  handed.clear();
  Session session;
  session.www = u"fuzz.example";
  session.socket = FedSocket(response, mode);
  if (!session.socket) Fail("no socket pair", response);
  session.stream = std::make_unique<SocketStream>(session.socket, true);
  try {
    for (int i = 1; i <= kMostRequests; ++i) {
      const EntryResult result = RequestEntry(&session, i);
      outcome.calls.push_back({result, TakeConsole(), handed.size()});
      if ((result & Dropped) != 0) break;
    }
  } catch (const FatalStopped& stop) {
    outcome.fatal = stop.message;
    outcome.calls.push_back({-1, TakeConsole(), handed.size()});
  }
  outcome.records = handed;
  return outcome;
}

std::vector<std::string> ConsoleLines(const std::string& console) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = console.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(console.substr(start, end - start));
  }
  if (start != console.size()) lines.push_back(console.substr(start) + " (no line end)");
  return lines;
}

// What each call may print and hand over, given its result.
void CheckCalls(const Outcome& outcome, std::string_view input) {
  size_t records_before = 0;
  for (const Call& call : outcome.calls) {
    const size_t handed_now = call.records - records_before;
    records_before = call.records;
    if (call.result == -1) {
      if (outcome.fatal != kChangedMessage) Fail("unexpected fatal stop: " + outcome.fatal, input);
      if (call.console != "\r\nClosing session...\r\n") Fail("fatal stop printed " + call.console, input);
      if (handed_now != 0) Fail("record handed over before a fatal stop", input);
      continue;
    }
    switch (call.result) {
      case 1: case 2: case 4: case 8: case 9: case 10: case 12: case 16: case 24: break;
      default: Fail("result " + std::to_string(call.result), input);
    }
    const bool exists = (call.result & (PublicDomain | NotPublicDomain)) != 0;
    if (handed_now != (exists ? 1u : 0u)) Fail("records handed: " + std::to_string(handed_now), input);
    if (exists && outcome.records[call.records - 1].pd != ((call.result & PublicDomain) ? 1 : 2)) {
      Fail("record pd does not match the result", input);
    }
    const std::vector<std::string> lines = ConsoleLines(call.console);
    if ((call.result & UrlMissing) == 0) {
      if (!lines.empty()) Fail("printed without a missing page: " + call.console, input);
      continue;
    }
    // An echoed body: "FLUSH: " lines through the first empty one.
    if (lines.empty() || lines.back() != "FLUSH: ") Fail("echo without its empty line", input);
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
      if (lines[k].rfind("FLUSH: ", 0) != 0 || lines[k] == "FLUSH: ") {
        Fail("echo line " + lines[k], input);
      }
    }
  }
}

// The scan's searches on one chunk, as written from their definitions on the
// reference text operations.
void CheckChunkRules(std::string_view bytes, size_t step, std::string_view input) {
  const Text chunk = SiteText(bytes);
  ChunkScan scan;
  for (size_t at = 0; at < bytes.size(); at += step) scan.Feed(bytes.substr(at, step));
  const std::vector<Text> pieces = ref::SplitText(chunk, u"<br>");
  const bool in_code = ref::Left(pieces.back(), 40) == kCodeBlockStart &&
                       ref::Right(pieces.back(), 16) == kCodeBlockEnd;
  if (scan.EndsInCodeBlock() != in_code) Fail("EndsInCodeBlock", input);

  PageFacts expected;
  if (const int p = ref::Find(chunk, kCategoryLink, 1); p != 0) {
    const int g = ref::Find(chunk, u">", p + 64);
    const int l = ref::Find(chunk, u"<", g);
    expected.category = ref::Slice(chunk, g, int64_t{l} - 1);
  }
  if (ref::Find(chunk, u"ERROR: Internal error", 1) != 0) expected.exists = false;
  if (ref::Find(chunk, u"This code has been declared by its author to be Public Domain code.", 1) != 0) {
    expected.public_domain = true;
  }
  if (ref::Find(chunk, u">Download source code<", 1) != 0) {
    const int q1 = ref::Find(chunk, u"\"", 1);
    const int q2 = ref::Find(chunk, u"\"", q1 + 1);
    expected.link = ref::Mid(chunk, q1 + 1, q2 - 1 - q1);
  }
  PageFacts facts;
  scan.Apply(facts);
  if (facts.category != expected.category || facts.link != expected.link ||
      facts.exists != expected.exists || facts.public_domain != expected.public_domain) {
    Fail("ChunkScan::Apply", input);
  }

  // A size line: what "$" + the line before ";" parses to, or -1 from 2^31 on.
  const Text line = chunk.substr(0, chunk.find(u'\n'));
  const int semicolon = ref::Find(line, u";", 1);
  const Text digits = semicolon != 0 ? ref::Left(line, semicolon - 1) : line;
  int64_t value = 0;
  for (char16_t c : digits) {
    const int d = c >= u'0' && c <= u'9' ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (d < 0) break;
    value = std::min<int64_t>(value * 16 + d, int64_t{1} << 40);
  }
  const int64_t expected_size = value >= (int64_t{1} << 31) ? -1 : ref::ParseInt(u"$" + digits);
  if (ChunkSize(line) != expected_size) Fail("ChunkSize", input);
}

}  // namespace

// Stands in for the worker ring: records what the scan hands over.
void HandOff(Download record) { handed.push_back(std::move(record)); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CaptureConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t mode = data[0];
  const std::string_view response = input.substr(1);

  const Outcome outcome = RunSession(response, mode);
  CheckCalls(outcome, input);
  // However the bytes are split into receives, the same happens.
  if (mode != 0) {
    const Outcome whole = RunSession(response, 0);
    if (whole.calls != outcome.calls || !SameRecords(whole.records, outcome.records) || whole.fatal != outcome.fatal) {
      Fail("the receive sizes changed the outcome", input);
    }
  }
  // The chunk's bytes arrive in runs of a size the input picks.
  CheckChunkRules(response, 1 + static_cast<uint8_t>(input[0]) % 97, input);
  return 0;
}
