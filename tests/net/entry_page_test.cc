#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/worker_ring.h"
#include "common/settings.h"
#include "net/entry_page.h"
#include "support/archive_site.h"
#include "support/captured_stdout.h"
#include "support/gate.h"
#include "support/scripted_host.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The chunks of an entry page as the site sends them.
std::vector<std::string> EntryChunks(const std::string& link, bool public_domain) {
  return {
      "<html><body>\r\n" + kCategoryLink + "3>Games</a><br>\r\n",
      "<a href=\"" + link + "\">Download source code</a><br>\r\n",
      public_domain ? "<p>" + kPublicDomain + "</p>\r\n" : "<p>All rights reserved</p>\r\n",
      "<table><br>" + kCodeStart + "; ID: 7 \"x\" >Download source code<" + kCodeEnd,
      "</table></body></html>\r\n",
  };
}

std::string EntryResponse(const std::string& link, bool public_domain) {
  return ChunkedResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                         EntryChunks(link, public_domain));
}

const std::string kEntryTarget = EntryTarget(7);
const std::string kDownloadTarget = "/codearcs/files/7.orv";
const std::string kSourceAnswer =
    PlainResponse("HTTP/1.1 200 OK", {}, "; Title: Seven\r\nbody\r\n");

// Run in a temporary directory that takes whatever the download workers
// write, against a host on port 80 that is either a ScriptedSite (answers
// each request) or a host that queues the session's whole exchange at once.
class EntryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A response read past its end waits for bytes that never come: let
    // that fail in seconds, not after the real two minutes.
    saved_timeouts_ = transportTimeouts;
    transportTimeouts.receive = 5s;
    ASSERT_EQ(::getcwd(saved_dir_, sizeof saved_dir_), saved_dir_);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    session_.reset();
    site_.reset();
    host_.reset();
    ::chdir(saved_dir_);
    transportTimeouts = saved_timeouts_;
  }
  // A fresh site that serves only the source file.
  ScriptedSite& NewSite() {
    host_.reset();
    site_.reset();
    site_ = std::make_unique<ScriptedSite>();
    site_->Route(kDownloadTarget, kSourceAnswer, ScriptedSite::After::kFin);
    return *site_;
  }
  // A fresh host whose first connection, the session's, gets `queued` at
  // once, before anything is asked, followed by the host's orderly close when
  // `close` is set; its later connections are downloads, each answered with
  // the source file. Returns the session once everything queued, the close
  // included, has reached it: nothing is left to chance.
  Session* OpenOn(std::string queued, bool close) {
    site_.reset();
    host_.reset();
    session_ended_ = std::make_shared<std::promise<void>>();
    host_ = std::make_unique<ScriptedHost>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    host_->Serve([queued, close, first, ended = session_ended_](HostConnection& c) {
      if (first->exchange(false)) {
        c.Send(queued);
        if (close) c.ShutdownWrite();
        while (c.ReadRequest()) {
        }
        ended->set_value();
      } else if (c.ReadRequest()) {
        c.SendThenFin(kSourceAnswer);
      }
    });
    Session* session = Open();
    if (session != nullptr && close) {
      EXPECT_TRUE(AwaitPeerClose(session->socket->handle(), 10s));
    }
    return session;
  }
  // Closes the session opened by OpenOn and returns every request its host
  // read on it, once the host has read to the session's end.
  std::vector<std::string> SessionRequests() {
    {
      CapturedStdout quiet;
      CloseSession(session_.get());
    }
    EXPECT_EQ(session_ended_->get_future().wait_for(10s), std::future_status::ready);
    std::vector<std::string> requests;
    for (const std::string& head : host_->requests()) {
      if (head.find(" /codearcs/files/") == std::string::npos) requests.push_back(head);
    }
    return requests;
  }
  Session* Open() {
    CapturedStdout quiet;
    session_ = CreateSession(ArchiveHost());
    return session_.get();
  }
  // Requests entry 7 on session; *lines gets what the request printed, less
  // what workers may print beside it (empty lines, lines that begin with a tab).
  static EntryResult RequestSeven(Session* session, std::vector<std::string>* lines) {
    CapturedStdout out;
    const EntryResult result = RequestEntry(session, 7);
    lines->clear();
    for (const std::string& line : out.Lines()) {
      if (!line.empty() && line[0] != '\t') lines->push_back(line);
    }
    return result;
  }
  // Joins every download started and tells which targets the host was asked for.
  std::vector<std::string> Targets() {
    {
      CapturedStdout quiet;
      FinalWait();
      workerIndex = 0;
    }
    return site_ ? site_->targets() : host_->targets();
  }

  Timeouts saved_timeouts_;
  TempDir dir_;
  char saved_dir_[4096];
  std::unique_ptr<ScriptedSite> site_;
  std::unique_ptr<ScriptedHost> host_;
  std::shared_ptr<std::promise<void>> session_ended_;
  std::unique_ptr<Session> session_;
};

// Requests entries on a session in turn, each with the entries after it up
// to `last` as the ones that follow, as a run does; quietly.
class EntryRequests {
 public:
  EntryRequests(Session* session, int32_t last) : session_(session) {
    for (int32_t n = 1; n <= last; ++n) entries_.push_back(n);
  }
  EntryResult operator()(int32_t number) const {
    CapturedStdout quiet;
    return RequestEntry(session_, number, std::span(entries_).subspan(number));
  }

 private:
  Session* session_;
  std::vector<int32_t> entries_;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(EntryPageNames, PathAndStatusCode) {
  EXPECT_EQ(EntryPath(1234), u"/codearcs/codearcs.php?code=1234");
  static const struct {
    std::u16string line, code;
  } cases[] = {
      {u"HTTP/1.1 200 OK", u"200"},
      {u"HTTP/1.1 404 Not Found", u"404"},
      {u"HTTP/1.1 301 Moved Permanently", u"301"},
      {u"HTTP/1.1", u"HTT"},
      {u"http/1.1 200 OK", u""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusCode(c.line), c.code) << ToUtf8(c.line);
}

TEST(EntryPageScan, ChunkSizeLines) {
  static const struct {
    std::u16string line;
    int64_t size;
  } cases[] = {
      {u"1a2", 418},       {u"1A2", 418},           {u"1a2;name=value", 418},
      {u" 1a", 0},         {u"", 0},                {u"0", 0},
      {u"7fffffff", 2147483647}, {u"80000000", -1}, {u"100000000", -1},
      {u"00000000000010", 16},   {u"-5", 0},        {u"g1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ChunkSize(c.line), c.size) << ToUtf8(c.line);
}

TEST_F(EntryPageTest, RequestsWithTheFiveLinesAndHandsTheEntryToAWorker) {
  Session* session = OpenOn(EntryResponse("files/7.orv", true), false);
  ASSERT_NE(session, nullptr);
  EntryResult result;
  {
    CapturedStdout quiet;
    result = RequestEntry(session, 7);
  }
  EXPECT_EQ(result, PublicDomain);
  EXPECT_EQ(session->working_index, 7);
  EXPECT_TRUE(Contains(Targets(), kDownloadTarget));
  EXPECT_EQ(SessionRequests(),
            std::vector<std::string>{"GET /codearcs/codearcs.php?code=7 HTTP/1.1\r\n"
                                     "Host: " TEST_ARCHIVE_HOST "\r\n"
                                     "User-Agent: Vantrel\r\nAccept: text/plain\r\n\r\n"});
  // The source ends with a line end: the empty text after it is a line too.
  EXPECT_EQ(ReadFileBytes(dir_.Path("Orvelan/Games/7 - Seven.orv")),
            "; Title: Seven\r\nbody\r\n\r\n");
}

// Each complete response twice: on a host that stays open, with the next
// entry's response queued behind it, and on a host that closes right after
// it. The close is queued with the response, so the result says Dropped
// exactly when the host has closed; the second response shows that the first
// was read exactly to its end.
TEST_F(EntryPageTest, OutcomesOfCompleteResponsesWithAndWithoutTheHostsClose) {
  std::string with_trailers = EntryResponse("files/7.orv", false);
  with_trailers.replace(with_trailers.size() - 5, 5, "0\r\nX-Check: 1\r\nX-More: 2\r\n\r\n");
  const std::string chunked404 =
      ChunkedResponse("HTTP/1.1 404 Not Found", {}, {"gone\n", "\nmore\n"});
  static const struct {
    const char* name;
    std::string response;
    EntryResult result;              // on the host that stays open
    std::vector<std::string> lines;  // "FLUSH: " lines printed by the request
    bool framed;                     // false: only the host's close ends it
  } cases[] = {
      {"public domain", EntryResponse("files/7.orv", true), PublicDomain, {}, true},
      {"not public domain", EntryResponse("files/7.orv", false), NotPublicDomain, {}, true},
      {"trailer lines after the last chunk", with_trailers, NotPublicDomain, {}, true},
      {"internal error", ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error",
       "<a href=\"files/7.orv\">Download source code</a>"}), NoCode, {}, true},
      {"interim head first", "HTTP/1.1 100 Continue\r\n\r\n" + EntryResponse("files/7.orv", true),
       PublicDomain, {}, true},
      {"404 with a length", PlainResponse("HTTP/1.1 404 Not Found", {"X: y"}, "missing\n"),
       UrlMissing, {"FLUSH: missing", "FLUSH: "}, true},
      {"chunked 404", chunked404, UrlMissing, {"FLUSH: gone", "FLUSH: "}, true},
      {"404 without an empty line", PlainResponse("HTTP/1.1 404 Not Found", {}, "a\r\nb"),
       UrlMissing, {"FLUSH: a", "FLUSH: b", "FLUSH: "}, true},
      {"empty 404", PlainResponse("HTTP/1.1 404 Not Found", {}, ""), UrlMissing, {"FLUSH: "}, true},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", UrlMissing,
       {"FLUSH: "}, true},
      {"404 read to the close", "HTTP/1.1 404 Not Found\r\n\r\nline\r\n", UrlMissing,
       {"FLUSH: line", "FLUSH: "}, false},
  };
  const std::string next = EntryResponse("files/next.orv", true);
  for (const auto& c : cases) {
    const bool downloads = (c.result & (PublicDomain | NotPublicDomain)) != 0;
    for (const bool close : {false, true}) {
      if (!close && !c.framed) continue;
      SCOPED_TRACE(std::string(c.name) + (close ? ", host closes" : ", host stays open"));
      Session* session = OpenOn(close ? c.response : c.response + next, close);
      ASSERT_NE(session, nullptr);
      std::vector<std::string> lines;
      EXPECT_EQ(RequestSeven(session, &lines), close ? c.result | Dropped : c.result);
      EXPECT_EQ(lines, c.lines);
      if (!close) {
        EXPECT_EQ(RequestSeven(session, &lines), PublicDomain);
      }
      const std::vector<std::string> targets = Targets();
      EXPECT_EQ(Contains(targets, kDownloadTarget), downloads);
      EXPECT_EQ(Contains(targets, "/codearcs/files/next.orv"), !close);
      EXPECT_EQ(SessionRequests().size(), close ? 1u : 2u);
    }
  }
}

TEST_F(EntryPageTest, AResponseCutShortIsADroppedConnectionAndNothingElse) {
  const std::string full = EntryResponse("files/7.orv", false);
  const size_t head_end = full.find("\r\n\r\n") + 4;
  const size_t first_data = full.find("\r\n", head_end) + 2;
  const size_t first_data_end = first_data + std::stoul(full.substr(head_end), nullptr, 16);
  static const struct {
    const char* name;
    size_t cut;
  } points[] = {
      {"before the status line", 0},
      {"inside the status line", 10},
      {"before the head's empty line", head_end - 2},
      {"inside a chunk-size line", head_end + 1},
      {"inside chunk data", head_end + 10},
      {"before a chunk's line end", first_data_end},
      {"between chunks", first_data_end + 2},
      {"after the last chunk's size line", full.size() - 2},
  };
  for (const auto& point : points) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(point.name) + (reset ? ", reset" : ", closed"));
      const std::string prefix = full.substr(0, point.cut);
      NewSite().Route(kEntryTarget, [prefix, reset](HostConnection& c, const std::string&) {
        c.Send(prefix);
        reset ? c.Reset() : c.Fin();
        return false;
      });
      Session* session = Open();
      ASSERT_NE(session, nullptr);
      std::vector<std::string> lines;
      const EntryResult result = RequestSeven(session, &lines);
      EXPECT_EQ(result, Dropped);
      EXPECT_EQ(lines, std::vector<std::string>{});
      EXPECT_FALSE(Contains(Targets(), kDownloadTarget));
    }
  }
}

TEST_F(EntryPageTest, AChunkSizeOfTwoGigabytesOrMoreIsACutNotAnAllocation) {
  NewSite().Route(kEntryTarget, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "80000000\r\nshort\r\n0\r\n\r\n");
  Session* session = Open();
  ASSERT_NE(session, nullptr);
  CapturedStdout out;
  EXPECT_EQ(RequestEntry(session, 7), Dropped);
  EXPECT_EQ(out.Bytes(), "");
}

TEST_F(EntryPageTest, ACompleteHeadWithoutChunkedCodingEndsTheProcess) {
  NewSite().Route(kEntryTarget, PlainResponse("HTTP/1.1 200 OK", {}, "body"));
  Session* session = Open();
  ASSERT_NE(session, nullptr);
  EXPECT_EXIT(RequestEntry(session, 7), ::testing::ExitedWithCode(255),
              "^ Server has changed; not using chunked encoding. New download function needed!$");
}

// A host that says with each answer how many more it answers, counting down
// from 100 as Apache does: requests go ahead, a window at a time, to its last
// answer and not beyond.
TEST_F(EntryPageTest, AKeepAliveMaxCountsTheAnswersStillToCome) {
  constexpr int kAnswers = 100;
  std::string queued;
  for (int n = 1; n <= kAnswers; ++n) {
    queued += ChunkedResponse("HTTP/1.1 200 OK",
                              {"Keep-Alive: timeout=5, max=" + std::to_string(kAnswers - n)},
                              {"ERROR: Internal error"});
  }
  Session* session = OpenOn(queued, false);
  ASSERT_NE(session, nullptr);
  const EntryRequests request(session, kAnswers + 20);
  for (int n = 1; n <= kAnswers; ++n) {
    ASSERT_EQ(request(n), NoCode) << n;
    // The first request goes alone; from the second on, the window is full
    // before each answer is read, as long as the host answers more.
    const size_t ahead = n == 1 ? 0 : std::min<size_t>(kPipelineWindow - 1, kAnswers - n);
    ASSERT_EQ(session->in_flight.size(), ahead) << "after answer " << n;
  }
  EXPECT_EQ(SessionRequests().size(), static_cast<size_t>(kAnswers));
}

// The host ends the connection after its sixth answer with later requests in
// flight, its close in a segment of its own that comes only once the sixth
// answer was read: the end is met when the next answer is read, and is the
// host's limit, not a response cut short.
TEST_F(EntryPageTest, AHostsCloseMetWhenReadingTheNextAnswerIsItsLimit) {
  constexpr int kAnswers = 6;
  std::string queued;
  for (int n = 1; n <= kAnswers; ++n) {
    queued += ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"});
  }
  Gate answers_read;
  ScriptedHost host;
  host.Serve([&](HostConnection& c) {
    c.Send(queued);
    answers_read.Wait();
    c.Fin();
  });
  Session* session = Open();
  ASSERT_NE(session, nullptr);
  const EntryRequests request(session, 20);
  for (int n = 1; n <= kAnswers; ++n) ASSERT_EQ(request(n), NoCode) << n;
  ASSERT_FALSE(session->in_flight.empty());
  answers_read.Open();
  ASSERT_TRUE(AwaitPeerClose(session->socket->handle(), 10s));
  EXPECT_NE(request(kAnswers + 1) & Dropped, 0);
  EXPECT_EQ(session->record.per_connection, kAnswers);
  EXPECT_EQ(session->record.cuts, 0);
  EXPECT_FALSE(session->record.one_at_a_time);
}

TEST_F(EntryPageTest, NoSessionOrAGoneConnectionSendsNothing) {
  EXPECT_EQ(RequestEntry(nullptr, 3), 0);
  // The host's close has reached the socket, which nothing has looked at yet.
  Session* session = OpenOn("", true);
  ASSERT_NE(session, nullptr);
  CapturedStdout out;
  EXPECT_EQ(RequestEntry(session, 5), Dropped);
  EXPECT_EQ(session->working_index, 5);
  EXPECT_FALSE(session->socket->is_open());
  EXPECT_EQ(out.Bytes(), "");
  EXPECT_EQ(SessionRequests(), std::vector<std::string>{});
}
