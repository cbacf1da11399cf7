#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/worker_ring.h"
#include "common/settings.h"
#include "net/entry_page.h"
#include "support/archive_site.h"
#include "support/captured_stdout.h"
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

// A scripted site on port 80 with a session to it, run in a temporary
// directory that takes whatever the download workers write.
class EntryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getcwd(saved_dir_, sizeof saved_dir_), saved_dir_);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    NewSite();
  }
  // Replaces the site with a fresh one that serves only the source file.
  ScriptedSite& NewSite() {
    site_.reset();
    site_ = std::make_unique<ScriptedSite>();
    site_->Route(kDownloadTarget,
                 PlainResponse("HTTP/1.1 200 OK", {}, "; Title: Seven\r\nbody\r\n"),
                 ScriptedSite::After::kFin);
    return *site_;
  }
  void TearDown() override {
    session_.reset();
    site_.reset();
    ::chdir(saved_dir_);
  }
  Session* Open() {
    CapturedStdout quiet;
    session_ = CreateSession(ArchiveHost());
    return session_.get();
  }
  // Requests entry 7 on session; *lines gets what the request printed.
  static EntryResult RequestSeven(Session* session, std::vector<std::string>* lines) {
    CapturedStdout out;
    const EntryResult result = RequestEntry(session, 7);
    *lines = out.Lines();
    return result;
  }
  // Joins every download started and tells which targets the site was asked for.
  std::vector<std::string> Targets() {
    {
      CapturedStdout quiet;
      FinalWait();
      workerIndex = 0;
    }
    return site_->targets();
  }

  TempDir dir_;
  char saved_dir_[4096];
  std::unique_ptr<ScriptedSite> site_;
  std::unique_ptr<Session> session_;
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

TEST(EntryPageScan, OnlyTheLastPieceDecidesTheCodeBlock) {
  const Text start = BytesToText(kCodeStart), end = BytesToText(kCodeEnd);
  static const struct {
    const char* name;
    Text chunk;
    bool in_code;
  } cases[] = {
      {"whole chunk", start + u"x" + end, true},
      {"last piece", u"a<br>" + start + u"x" + end, true},
      {"earlier piece only", start + u"x" + end + u"<br>tail", false},
      {"line end after the end", start + u"x" + end + u"\r\n", false},
      {"empty", u"", false},
      {"separator at the end", start + end + u"<br>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EndsInCodeBlock(c.chunk), c.in_code) << c.name;
}

TEST(EntryPageScan, MarkersGiveCategoryLinkAndFlags) {
  const Text link = BytesToText(kCategoryLink);
  static const struct {
    const char* name;
    Text chunk;
    Text category, url;
    bool exists, public_domain;
  } cases[] = {
      {"category name", u"x" + link + u"12>Games</a>", u"Games", u"", true, false},
      {"no < after >", u"x" + link + u"12>Games", u"", u"", true, false},
      {"no > after link", u"ab<c" + link + u"12", u"ab", u"", true, false},
      {"download link", u"<a href=\"f/1.orv\">Download source code</a>", u"", u"f/1.orv", true,
       false},
      {"earlier quoted attribute wins", u"<p class=\"k\"><a href=\"f/1.orv\">Download source code<",
       u"", u"k", true, false},
      {"single quote", u"x\"f/1.orv>Download source code<", u"",
       u"f/1.orv>Download source code<", true, false},
      {"no quote: whole chunk", u">Download source code<", u"", u">Download source code<", true,
       false},
      {"internal error", u"ERROR: Internal error", u"", u"", false, false},
      {"public domain", BytesToText(kPublicDomain), u"", u"", true, true},
  };
  for (const auto& c : cases) {
    PageFacts facts;
    SearchChunk(c.chunk, facts);
    EXPECT_EQ(facts.category, c.category) << c.name;
    EXPECT_EQ(facts.link, c.url) << c.name;
    EXPECT_EQ(facts.exists, c.exists) << c.name;
    EXPECT_EQ(facts.public_domain, c.public_domain) << c.name;
  }
}

TEST_F(EntryPageTest, RequestsWithTheFiveLinesAndHandsTheEntryToAWorker) {
  site_->Route(kEntryTarget, EntryResponse("files/7.orv", true));
  Session* session = Open();
  ASSERT_NE(session, nullptr);
  EntryResult result;
  {
    CapturedStdout quiet;
    result = RequestEntry(session, 7);
  }
  EXPECT_EQ(result, PublicDomain);
  EXPECT_EQ(session->working_index, 7);
  const std::vector<std::string> targets = Targets();
  EXPECT_TRUE(Contains(targets, kDownloadTarget));
  EXPECT_EQ(site_->host().requests().at(0),
            "GET /codearcs/codearcs.php?code=7 HTTP/1.1\r\nHost: archive.vantrel.example\r\n"
            "User-Agent: Vantrel\r\nAccept: text/plain\r\n\r\n");
  // A close that arrives after the last line has been written adds one empty line.
  const std::string file = ReadFileBytes(dir_.Path("Orvelan/Games/7 - Seven.orv")).value_or("");
  EXPECT_TRUE(file == "; Title: Seven\r\nbody\r\n" || file == "; Title: Seven\r\nbody\r\n\r\n")
      << file;
}

TEST_F(EntryPageTest, OutcomesOfCompleteResponses) {
  const std::string chunked404 =
      ChunkedResponse("HTTP/1.1 404 Not Found", {}, {"gone\n", "\nmore\n"});
  static const struct {
    const char* name;
    std::string response;
    ScriptedSite::After after;
    EntryResult result;
    std::vector<std::string> lines;  // printed by the request itself
    bool download;
  } cases[] = {
      {"not public domain", EntryResponse("files/7.orv", false), ScriptedSite::After::kKeepOpen,
       NotPublicDomain, {}, true},
      {"closed after the body", EntryResponse("files/7.orv", true), ScriptedSite::After::kFin,
       PublicDomain | Dropped, {}, true},
      {"internal error", ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error",
       "<a href=\"files/7.orv\">Download source code</a>"}), ScriptedSite::After::kKeepOpen,
       NoCode, {}, false},
      {"internal error, closed", ChunkedResponse("HTTP/1.1 200 OK", {},
       {"ERROR: Internal error"}), ScriptedSite::After::kFin, NoCode | Dropped, {}, false},
      {"chunked 404", chunked404, ScriptedSite::After::kKeepOpen, UrlMissing,
       {"FLUSH: gone", "FLUSH: "}, false},
      {"404 without an empty line", PlainResponse("HTTP/1.1 404 Not Found", {}, "a\r\nb"),
       ScriptedSite::After::kKeepOpen, UrlMissing, {"FLUSH: a", "FLUSH: b", "FLUSH: "}, false},
      {"empty 404", PlainResponse("HTTP/1.1 404 Not Found", {}, ""),
       ScriptedSite::After::kKeepOpen, UrlMissing, {"FLUSH: "}, false},
      {"404 then close", PlainResponse("HTTP/1.1 404 Not Found", {"X: y"}, "x\n\n"),
       ScriptedSite::After::kFin, UrlMissing | Dropped, {"FLUSH: x", "FLUSH: "}, false},
      {"404 read to the close", "HTTP/1.1 404 Not Found\r\n\r\nline\r\n",
       ScriptedSite::After::kFin, UrlMissing | Dropped, {"FLUSH: line", "FLUSH: "}, false},
      {"interim head first", "HTTP/1.1 100 Continue\r\n\r\n" + EntryResponse("files/7.orv", true),
       ScriptedSite::After::kKeepOpen, PublicDomain, {}, true},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n",
       ScriptedSite::After::kKeepOpen, UrlMissing, {"FLUSH: "}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSite& site = NewSite();
    site.Route(kEntryTarget, ScriptedSite::Reply{c.response, c.after, nullptr});
    // A second, well-formed response on the same connection shows that the
    // first was read exactly to its end.
    site.Route(kEntryTarget, EntryResponse("files/7.orv", true));
    Session* session = Open();
    ASSERT_NE(session, nullptr);
    std::vector<std::string> lines;
    EntryResult result = RequestSeven(session, &lines);
    if ((c.result & Dropped) != 0 && result == (c.result & ~Dropped)) {
      // The host's close may reach us only after the body has been read; the
      // next request then finds the connection gone.
      CapturedStdout quiet;
      result |= RequestEntry(session, 8);
    }
    EXPECT_EQ(result, c.result);
    if (!c.download) {
      EXPECT_EQ(lines, c.lines);
    }
    if ((c.result & Dropped) == 0) {
      CapturedStdout quiet;
      EXPECT_EQ(RequestEntry(session, 7), PublicDomain);
    }
    const bool downloaded = Contains(Targets(), kDownloadTarget);
    EXPECT_EQ(downloaded, c.download || (c.result & Dropped) == 0);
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
  site_->Route(kEntryTarget, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "80000000\r\nshort\r\n0\r\n\r\n");
  Session* session = Open();
  ASSERT_NE(session, nullptr);
  CapturedStdout out;
  EXPECT_EQ(RequestEntry(session, 7), Dropped);
  EXPECT_EQ(out.Bytes(), "");
}

TEST_F(EntryPageTest, ACompleteHeadWithoutChunkedCodingEndsTheProcess) {
  site_->Route(kEntryTarget, PlainResponse("HTTP/1.1 200 OK", {}, "body"));
  Session* session = Open();
  ASSERT_NE(session, nullptr);
  EXPECT_EXIT(RequestEntry(session, 7), ::testing::ExitedWithCode(255),
              "^ Server has changed; not using chunked encoding. New download function needed!$");
}

TEST_F(EntryPageTest, NoSessionOrAGoneConnectionSendsNothing) {
  EXPECT_EQ(RequestEntry(nullptr, 3), 0);
  site_->Route(kEntryTarget, "", ScriptedSite::After::kFin);
  site_->host().Serve([](HostConnection& c) { c.Fin(); });
  Session* session = Open();
  ASSERT_NE(session, nullptr);
  for (int i = 0; i < 3000 && Connected(*session->socket); ++i) std::this_thread::sleep_for(10ms);
  CapturedStdout out;
  EXPECT_EQ(RequestEntry(session, 5), Dropped);
  EXPECT_EQ(session->working_index, 5);
  EXPECT_EQ(out.Bytes(), "");
  EXPECT_TRUE(site_->host().requests().empty());
}
