// Whole runs of the program against a site that ends one exchange early: for
// each exchange (index page, category page, entry page on the session, source
// file) and each point of its response, an orderly close (FIN) and a reset
// (RST); and a site that sends every response one byte at a time. Each cell
// checks the main thread's console lines, the exit status and the archive
// tree: nothing is lost that arrived whole, and no file that is known to be
// short stands under an archive name.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using After = ScriptedSite::After;

enum class Exchange { kIndex, kCategory, kEntry, kSource };
enum class Point { kBeforeStatus, kInsideHead, kInsideSizeLine, kInsideData, kBetweenChunks, kAfterBody };
enum class End { kFin, kReset };

const char* Name(Exchange e) {
  switch (e) {
    case Exchange::kIndex: return "index page";
    case Exchange::kCategory: return "category page";
    case Exchange::kEntry: return "entry page";
    case Exchange::kSource: return "source file";
  }
  return "?";
}

const char* Name(Point p) {
  switch (p) {
    case Point::kBeforeStatus: return "before the status line";
    case Point::kInsideHead: return "inside the head";
    case Point::kInsideSizeLine: return "inside a chunk-size line";
    case Point::kInsideData: return "inside chunk data";
    case Point::kBetweenChunks: return "between chunks";
    case Point::kAfterBody: return "after the body";
  }
  return "?";
}

const std::string kCategoryPath = kIndexPath + "?cat=1";
constexpr int kLast = 3;  // entries 1 to 3; the cut exchanges belong to entry 2
constexpr int kCutEntry = 2;

std::string SourceTarget(int n) { return "/codearcs/files/" + std::to_string(n) + ".orv"; }

// Every response is chunked with at least two data chunks, the first one at
// least 16 bytes long, so that every point exists in each of them. The page
// fetch reads the size lines as body lines, which hold no link.
std::string IndexResponse() {
  return ChunkedResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                         {"<html><body>\n<ul>\n<li><a href=\"codearcs.php?cat=1\">Games</a>\n",
                          "</ul></body></html>\n"});
}

std::string CategoryResponse() {
  return ChunkedResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                         {"<html><body>\n<a href=codearcs.php?code=" + std::to_string(kLast) +
                              ">Latest</a>\n",
                          "</body></html>\n"});
}

std::string EntryResponse(int n) {
  const std::string number = std::to_string(n);
  return ChunkedResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                         EntryPageChunks("1>Games", "files/" + number + ".orv", true,
                                         "; Title: T" + number));
}

std::string SourceResponse(int n) {
  const std::string number = std::to_string(n);
  return ChunkedResponse("HTTP/1.1 200 OK", {"Content-Type: text/plain"},
                         {"; ID: " + number + "\r\n; Title: T" + number + "\r\n",
                          "PRINT " + number + "\r\n"});
}

// Where in a chunked response each point lies: how many bytes are sent.
size_t CutAt(const std::string& response, Point point) {
  const size_t status_end = response.find("\r\n");
  const size_t head_end = response.find("\r\n\r\n") + 4;
  const size_t first_data = response.find("\r\n", head_end) + 2;
  const size_t first_data_end = first_data + std::stoul(response.substr(head_end), nullptr, 16);
  switch (point) {
    case Point::kBeforeStatus: return 0;
    case Point::kInsideHead: return status_end + 5;
    case Point::kInsideSizeLine: return head_end + 1;
    case Point::kInsideData: return first_data + 5;
    case Point::kBetweenChunks: return first_data_end + 2;
    case Point::kAfterBody: return response.size();
  }
  return 0;
}

// The lines the body of a source response becomes in its file, each with
// CR LF; the text after the body's last line end is one more line.
std::string ArchivedLines(const std::string& response) {
  const size_t head_end = response.find("\r\n\r\n");
  const std::string body = head_end == std::string::npos ? "" : response.substr(head_end + 4);
  std::string file, line;
  for (char c : body) {
    if (c == '\n' || c == '\0') {
      file += line + "\r\n";
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  return file + line + "\r\n";  // the text after the last line end is a line too
}

std::string ArchivedName(int n) {
  return "Orvelan/Games/" + std::to_string(n) + " - T" + std::to_string(n) + ".orv";
}

// Whether the archive holds entry n's whole source file under its name.
bool HasWholeSource(const std::map<std::string, std::string>& archive, int n) {
  const auto file = archive.find(ArchivedName(n));
  return file != archive.end() && file->second == ArchivedLines(SourceResponse(n));
}

// Sends the first `count` bytes of `response` and ends the connection. A FIN
// goes out with the last byte sent, so the program meets it at once. A reset
// after a whole response on the session comes only once the next request has
// arrived and the entry's source has been asked for, so that the program has
// read the whole body and found the connection still there: the next request,
// pipelined or not, meets the reset.
ScriptedSite::Action Cut(ScriptedSite& site, std::string response, size_t count, End end,
                         bool await_next_request) {
  return [=, &site](HostConnection& c, const std::string&) {
    if (end == End::kFin) {
      c.SendThenFin(response.substr(0, count));
      return false;
    }
    c.Send(response.substr(0, count));
    if (await_next_request) {
      c.ReadRequest();
      EXPECT_TRUE(site.host().WaitForTarget(SourceTarget(kCutEntry), 10s));
    }
    c.Reset();
    return false;
  };
}

// A site with entries 1 to 3, whose exchange `cut` (if any) ends at `point`.
void BuildSite(ScriptedSite& site, std::optional<Exchange> cut, Point point, End end) {
  auto route = [&](Exchange exchange, const std::string& target, const std::string& response,
                   After after) {
    if (cut == exchange) {
      const bool await_next = exchange == Exchange::kEntry && point == Point::kAfterBody;
      site.Route(target, Cut(site, response, CutAt(response, point), end, await_next));
    } else {
      site.Route(target, response, after);
    }
  };
  route(Exchange::kIndex, kIndexPath, IndexResponse(), After::kFin);
  route(Exchange::kCategory, kCategoryPath, CategoryResponse(), After::kFin);
  for (int n = 1; n <= kLast; ++n) {
    if (n == kCutEntry) {
      route(Exchange::kEntry, EntryTarget(n), EntryResponse(n), After::kKeepOpen);
      route(Exchange::kSource, SourceTarget(n), SourceResponse(n), After::kFin);
    } else {
      site.Route(EntryTarget(n), EntryResponse(n));
      site.Route(SourceTarget(n), SourceResponse(n), After::kFin);
    }
  }
}

const std::string kChecking = "\tChecking http://" TEST_ARCHIVE_HOST "/codearcs/codearcs.php?cat=1";

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The main thread's lines of a run over entries 1 to last whose entries come
// out as `entry_lines` says (the lines after "Creating new TCP session...").
std::vector<std::string> RunLines(bool checking, int last, const std::vector<std::string>& entry_lines) {
  return Lines({{"Finding latest Code Archives entry from category pages..."},
                checking ? std::vector<std::string>{kChecking} : std::vector<std::string>{},
                {"Requesting entries from #1 to #" + std::to_string(last) +
                     ", skipping missing/already downloaded entries...",
                 "Creating new TCP session..."},
                entry_lines,
                {"Closing session...", "Press Return/Enter to exit..."}});
}

const std::vector<std::string> kAllEntries = {
    "Requesting Code Archives entry #1...", "Requesting Code Archives entry #2...",
    "Requesting Code Archives entry #3...", "Waiting for thread #0 to finish",
    "Waiting for thread #1 to finish",      "Waiting for thread #2 to finish"};

struct Cell {
  Exchange exchange;
  Point point;
  End end;
};

std::string Describe(const Cell& c) {
  return std::string(Name(c.exchange)) + ", " + Name(c.point) + ", " + (c.end == End::kFin ? "FIN" : "RST");
}

// Runs the program against the site with `cell` cut and checks what it gives.
void RunCell(const Cell& c) {
  SCOPED_TRACE(Describe(c));
  ScriptedSite site;
  BuildSite(site, c.exchange, c.point, c.end);
  TempDir dir;
  RunOptions options;
  options.input = "\n";
  options.timeout = 30s;
  const RunResult run = RunProgram(dir.path(), options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> main = MainLines(run.out);
  const std::map<std::string, std::string> archive = ArchiveFiles(dir.path());
  const bool body_whole = c.point == Point::kAfterBody || c.point == Point::kBetweenChunks;
  // A page cut short lists no entry; an entry page or a source file cut short
  // leaves an entry for the next run.
  int status = 0;
  if (c.exchange == Exchange::kIndex || c.exchange == Exchange::kCategory) {
    if (!body_whole) status = 3;
  } else if (c.point != Point::kAfterBody) {
    status = 1;
  }
  EXPECT_EQ(run.exit_status, status) << run.err;

  switch (c.exchange) {
    case Exchange::kIndex:
    case Exchange::kCategory: {
      // A page ends where its connection ends: the link is in the first chunk.
      const bool checking = c.exchange == Exchange::kCategory || body_whole;
      if (!body_whole) {
        EXPECT_EQ(main, RunLines(checking, 0, {})) << run.out;
        EXPECT_TRUE(archive.empty());
        break;
      }
      EXPECT_EQ(main, RunLines(checking, kLast, kAllEntries)) << run.out;
      EXPECT_EQ(archive.size(), 3u);
      for (int n = 1; n <= kLast; ++n) EXPECT_TRUE(HasWholeSource(archive, n)) << n;
      break;
    }
    case Exchange::kEntry: {
      // A response cut short is a dropped connection and nothing else. A whole
      // one counts: closed after it, the entry's result says dropped as well;
      // reset once the next request is out (sent ahead of the answer), that
      // request meets the end and is made again on the new session.
      const std::vector<std::string> drop = {"Connection dropped", "Closing session...",
                                             "Creating new TCP session..."};
      const bool whole = c.point == Point::kAfterBody;
      std::vector<std::string> entries;
      if (whole && c.end == End::kReset) {
        entries = Lines({{"Requesting Code Archives entry #1...", "Requesting Code Archives entry #2...",
                          "Requesting Code Archives entry #3..."},
                         drop,
                         {"Waiting for thread #0 to finish", "Waiting for thread #1 to finish",
                          "Waiting for thread #2 to finish"}});
      } else {
        entries = Lines({{"Requesting Code Archives entry #1...", "Requesting Code Archives entry #2..."},
                         drop,
                         {"Requesting Code Archives entry #3...", "Waiting for thread #0 to finish",
                          "Waiting for thread #1 to finish"}});
        if (whole) entries.push_back("Waiting for thread #2 to finish");
      }
      EXPECT_EQ(main, RunLines(true, kLast, entries)) << run.out;
      std::vector<int> archived = {1, 3};
      if (whole) archived = {1, 2, 3};
      EXPECT_EQ(archive.size(), archived.size());
      for (int n : archived) EXPECT_TRUE(HasWholeSource(archive, n)) << n;
      break;
    }
    case Exchange::kSource: {
      EXPECT_EQ(main, RunLines(true, kLast, kAllEntries)) << run.out;
      for (int n : {1, 3}) EXPECT_TRUE(HasWholeSource(archive, n)) << n;
      std::map<std::string, std::string> cut_files = archive;
      cut_files.erase(ArchivedName(1));
      cut_files.erase(ArchivedName(3));
      // A head cut short is no answer. The source is chunked: a body whose
      // last chunk arrived is archived whole, however the host then ends the
      // connection; one cut short before that is known short. Neither a cut
      // file nor its temporary file stays, and the console says why.
      std::vector<std::string> not_archived;
      if (c.point == Point::kBeforeStatus || c.point == Point::kInsideHead) {
        not_archived = {"\tNot archived: 2.orv (no answer)"};
      } else if (c.point != Point::kAfterBody) {
        not_archived = {"\tNot archived: 2.orv (cut short)"};
      }
      EXPECT_EQ(LinesStartingWith(run.out, "\tNot archived: "), not_archived) << run.out;
      if (c.point != Point::kAfterBody) {
        EXPECT_EQ(cut_files, (std::map<std::string, std::string>{}));
        break;
      }
      ASSERT_EQ(cut_files.size(), 1u);
      EXPECT_TRUE(HasWholeSource(archive, 2));
      break;
    }
  }
}

// The matrix: every exchange at every point, with either end.
std::vector<Cell> Cells(Exchange exchange) {
  std::vector<Cell> cells;
  for (Point point : {Point::kBeforeStatus, Point::kInsideHead, Point::kInsideSizeLine,
                      Point::kInsideData, Point::kBetweenChunks, Point::kAfterBody}) {
    for (End end : {End::kFin, End::kReset}) cells.push_back({exchange, point, end});
  }
  return cells;
}

}  // namespace

// One test per exchange, so that the exchanges run side by side, each in a
// network namespace of its own; the cells of one exchange run in turn.
TEST(FaultMatrix, IndexPageEndsWhereItsConnectionEnds) {
  for (const Cell& c : Cells(Exchange::kIndex)) RunCell(c);
}

TEST(FaultMatrix, CategoryPageEndsWhereItsConnectionEnds) {
  for (const Cell& c : Cells(Exchange::kCategory)) RunCell(c);
}

TEST(FaultMatrix, EntryPageCutShortIsADroppedConnectionAndTheRunGoesOn) {
  for (const Cell& c : Cells(Exchange::kEntry)) RunCell(c);
}

TEST(FaultMatrix, SourceFileIsArchivedOnlyWhenNotKnownToBeShort) {
  for (const Cell& c : Cells(Exchange::kSource)) RunCell(c);
}

TEST(FaultMatrix, HostSendingOneByteAtATimeGivesTheWholeArchive) {
  ScriptedSite site;
  auto slowly = [&site](const std::string& target, const std::string& response, bool close) {
    site.Route(target, [response, close](HostConnection& c, const std::string&) {
      // A close goes out with the last byte.
      const size_t slowly_sent = close ? response.size() - 1 : response.size();
      c.SendSlowly(std::string_view(response).substr(0, slowly_sent), 1, 1ms);
      if (close) c.SendThenFin(std::string_view(response).substr(slowly_sent));
      return !close;
    });
  };
  slowly(kIndexPath, IndexResponse(), true);
  slowly(kCategoryPath, CategoryResponse(), true);
  for (int n = 1; n <= kLast; ++n) {
    slowly(EntryTarget(n), EntryResponse(n), false);
    slowly(SourceTarget(n), SourceResponse(n), true);
  }
  TempDir dir;
  RunOptions options;
  options.input = "\n";
  const RunResult run = RunProgram(dir.path(), options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(MainLines(run.out), RunLines(true, kLast, kAllEntries)) << run.out;
  const std::map<std::string, std::string> archive = ArchiveFiles(dir.path());
  EXPECT_EQ(archive.size(), 3u);
  for (int n = 1; n <= kLast; ++n) EXPECT_TRUE(HasWholeSource(archive, n)) << n;
}
