#include "archive/download_worker.h"

#include "net/socket.h"
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_fixture.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "support/captured_stdout.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;
using After = ScriptedSite::After;

const std::string kRule = std::string(78, '-');
const std::string kWarningOrv = "\r\n; " + kRule + "\r\n; WARNING: This code has NOT been declared as Public Domain!\r\n; " + kRule + "\r\n\r\n";
const std::string kWarningTsq = "\r\n' " + kRule + "\r\n' WARNING: This code has NOT been declared as Public Domain!\r\n' " + kRule + "\r\n\r\n";

// A source answer without Content-Length: the host's close ends the body.
std::string SourceAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// Header lines among the first five body lines, a sixth-line header, CR and
// NUL bytes, and a last line without a line end.
const std::string kBody =
    "; ID: 42\n"
    "; Title: Sort: fast/x\r\n"
    ";Author: not a header\n"
    "; Author: Ann\n"
    "; Date: 2003\n"
    "; Title: sixth line\n"
    "a\rb\0c\n"
    "last"s;
const std::string kOrvLines =
    "; ID: 42\r\n; Title: Sort: fast/x\r\n;Author: not a header\r\n; Author: Ann\r\n"
    "; Date: 2003\r\n; Title: sixth line\r\nab\r\nc\r\nlast\r\n";
const std::string kTsqLines =
    "' ID: 42\r\n' Title: Sort: fast/x\r\n;Author: not a header\r\n' Author: Ann\r\n"
    "' Date: 2003\r\n; Title: sixth line\r\nab\r\nc\r\nlast\r\n";
// The one line of a download that leaves no archive file.
std::string NotArchived(const std::string& name, const std::string& reason) {
  return "\tNot archived: " + name + " (" + reason + ")\r\n";
}

const std::string kEcho =
    "\tEntry: #42\r\n\tTitle: Sort: fast/x\r\n\tAuthor: Ann\r\n\tDate submitted: 2003\r\n";

class DownloadCodeTest : public ArchiveDirTest {
 protected:
  // Runs one download on this thread; returns what it printed.
  std::string RunDownload(const Text& url, const Text& category, int pd) {
    CapturedStdout console;
    DownloadCode(Download{url, category, pd});
    return console.Bytes();
  }
};

TEST_F(DownloadCodeTest, WritesTheBodyByteForByteUnderItsArchiveName) {
  static const struct {
    const char* name;
    const char16_t* url;
    const char16_t* category;
    int pd;
    std::string answer;
    std::string path;
    std::string content;
    std::string console;
    After after = After::kFin;
  } cases[] = {
      {"orv, public domain", u"files/42.orv", u"Algo", 1, SourceAnswer(kBody),
       "Orvelan/Algo/42 - Sort_ fast_x.orv", kOrvLines, "\r\n\tCategory: Algo\r\n" + kEcho},
      {"orv, not public domain", u"files/42.orv", u"Algo", 2, SourceAnswer(kBody),
       "Orvelan/Algo/42 - Sort_ fast_x.orv", kWarningOrv + kOrvLines, "\r\n\tCategory: Algo\r\n" + kEcho},
      {"tsq, public domain", u"42.tsq", u"Algo", 1, SourceAnswer(kBody),
       "Tessaric/Algo/42 - Sort_ fast_x.tsq", kTsqLines, "\r\n\tCategory: Algo\r\n" + kEcho},
      {"tsq, not public domain", u"42.tsq", u"Algo", 2, SourceAnswer(kBody),
       "Tessaric/Algo/42 - Sort_ fast_x.tsq", kWarningTsq + kTsqLines, "\r\n\tCategory: Algo\r\n" + kEcho},
      {"latin-1 title and a category with a slash", u"7.orv", u"Caf\u00e9/Bar", 1,
       SourceAnswer("; Title: Caf\xe9"), "Orvelan/Caf\xc3\xa9_Bar/7 - Caf\xc3\xa9.orv",
       "; Title: Caf\xe9\r\n", "\r\n\tCategory: Caf\xc3\xa9/Bar\r\n\tTitle: Caf\xc3\xa9\r\n"},
      {"no title, empty category", u"7.orv", u"", 1, SourceAnswer("x"),
       "Orvelan/Unknown Category/7 - .orv", "x\r\n", "\r\n\tCategory: Unknown Category\r\n"},
      {"category '..'", u"7.orv", u"..", 1, SourceAnswer("x"),
       "Orvelan/Unknown Category/7 - .orv", "x\r\n", "\r\n\tCategory: ..\r\n"},
      {"a chunked answer keeps its size lines", u"7.tsq", u"Algo", 1,
       ChunkedResponse("HTTP/1.1 200 OK", {}, {"; ID: 7\nab"}), "Tessaric/Algo/7 - .tsq",
       "a\r\n' ID: 7\r\nab\r\n0\r\n\r\n\r\n", "\r\n\tCategory: Algo\r\n\tEntry: #7\r\n"},
      // The text after the last line end is one more line, whenever the host closes.
      {"body ending with a line end, host keeps the connection", u"7.orv", u"Algo", 1,
       PlainResponse("HTTP/1.1 200 OK", {}, "a\nb\n"), "Orvelan/Algo/7 - .orv", "a\r\nb\r\n\r\n",
       "\r\n\tCategory: Algo\r\n", After::kKeepOpen},
      {"body ending with a line end, host closes at once", u"7.orv", u"Algo", 1,
       PlainResponse("HTTP/1.1 200 OK", {}, "a\nb\n"), "Orvelan/Algo/7 - .orv", "a\r\nb\r\n\r\n",
       "\r\n\tCategory: Algo\r\n"},
      {"body ending without a line end", u"7.orv", u"Algo", 1,
       PlainResponse("HTTP/1.1 200 OK", {}, "a\nb"), "Orvelan/Algo/7 - .orv", "a\r\nb\r\n",
       "\r\n\tCategory: Algo\r\n", After::kKeepOpen},
      {"empty body, not public domain", u"7.orv", u"Algo", 2,
       PlainResponse("HTTP/1.1 200 OK", {}, ""), "Orvelan/Algo/7 - .orv", kWarningOrv + "\r\n",
       "\r\n\tCategory: Algo\r\n", After::kKeepOpen},
      {"empty lines before the status line", u"7.orv", u"Algo", 1,
       "\r\n" + PlainResponse("HTTP/1.1 200 OK", {}, "; Title: T\n"), "Orvelan/Algo/7 - T.orv",
       "; Title: T\r\n\r\n", "\r\n\tCategory: Algo\r\n\tTitle: T\r\n", After::kKeepOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    ScriptedSite site;
    site.Route("/codearcs/" + TextToBytes(c.url), c.answer, c.after);
    const std::string console = RunDownload(c.url, c.category, c.pd);
    EXPECT_EQ(console, c.console);
    const std::map<std::string, std::string> tree = ArchiveFiles(case_dir.path());
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.begin()->first, c.path);
    EXPECT_EQ(tree.begin()->second, c.content);
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

// A line of up to kHeaderLineLimit characters (CR bytes not counted) can be a
// header line; a longer one is written as it stands, and lines go on counting.
TEST_F(DownloadCodeTest, OnlyLinesUpToTheBoundCanBeHeaderLines) {
  auto author_line = [](size_t size) { return "; Author: " + std::string(size - 10, 'a'); };
  const std::string at_bound = author_line(kHeaderLineLimit);
  const std::string over_bound = author_line(kHeaderLineLimit + 1);
  const std::string long_text = std::string(150'000, 'x');
  static const struct {
    const char* name;
    std::string body;
    std::string path;
    std::string content;
    std::string console;
  } cases[] = {
      {"header line at the bound", "\r" + at_bound + "\r\n; Title: T\n",
       "Tessaric/Algo/7 - T.tsq", "'" + at_bound.substr(1) + "\r\n' Title: T\r\n\r\n",
       "\tAuthor: " + at_bound.substr(10) + "\r\n\tTitle: T\r\n"},
      {"header line one past the bound", over_bound + "\n; Title: T\n", "Tessaric/Algo/7 - T.tsq",
       over_bound + "\r\n' Title: T\r\n\r\n", "\tTitle: T\r\n"},
      {"long line with CR and NUL, then a header line",
       long_text + "\r" + long_text + "\0"s + "; ID: 7\n1\n2\n3\n; Title: sixth\n",
       "Tessaric/Algo/7 - .tsq",
       long_text + long_text + "\r\n' ID: 7\r\n1\r\n2\r\n3\r\n; Title: sixth\r\n\r\n",
       "\tEntry: #7\r\n"},
      {"long header-like line without any line end", "; Title: " + long_text, "Tessaric/Algo/7 - .tsq",
       "; Title: " + long_text + "\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    ScriptedSite site;
    site.Route("/codearcs/7.tsq", SourceAnswer(c.body), After::kFin);
    const std::string console = RunDownload(u"7.tsq", u"Algo", 1);
    EXPECT_EQ(console, "\r\n\tCategory: Algo\r\n" + c.console);
    const std::map<std::string, std::string> tree = ArchiveFiles(case_dir.path());
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.begin()->first, c.path);
    EXPECT_TRUE(tree.begin()->second == c.content) << "content differs";
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

TEST_F(DownloadCodeTest, SendsFiveRequestLinesWithAnEscapedTarget) {
  ScriptedSite site;
  site.Route("/codearcs/a%20b%0D%0AX:%20y/100%\xe9.orv", SourceAnswer("x"), After::kFin);
  RunDownload(u"a b\r\nX: y/100%\u00e9.orv", u"Algo", 1);
  ASSERT_EQ(site.host().requests().size(), 1u);
  EXPECT_EQ(site.host().requests()[0],
            "GET /codearcs/a%20b%0D%0AX:%20y/100%\xe9.orv HTTP/1.1\r\n"
            "Host: " TEST_ARCHIVE_HOST "\r\n"
            "User-Agent: Vantrel\r\n"
            "Accept: text/plain\r\n"
            "\r\n");
  // The file name still comes from the link as found.
  EXPECT_EQ(ListTree(root_.path()),
            (std::vector<std::string>{"Orvelan/", "Orvelan/Algo/", "Orvelan/Algo/100%\xc3\xa9 - .orv",
                                      kManifestName, kProvenanceName}));
}

// How a download ends, for each framing: complete, then the host closes, keeps
// the connection open or resets it; cut short, then the host closes, resets or
// goes silent. A silent host is given up after the (shortened) receive
// time-out. A complete framed body is archived however the host goes on; a
// body known to be short never is. Only a complete head with a 2xx status
// line is followed by a body at all: any other answer is not archived, and
// its connection is closed at once, without waiting for its body.
TEST_F(DownloadCodeTest, ArchivesADownloadOnlyWhenItsAnswerIsASuccessAndComplete) {
  const std::string body = "; Title: T\nab\n";
  const std::string archived = "; Title: T\r\nab\r\n\r\n";
  const std::string length = PlainResponse("HTTP/1.1 200 OK", {}, body);
  const std::string chunked = ChunkedResponse("HTTP/1.1 200 OK", {}, {"; Title: T\n", "ab\n"});
  const std::string chunked_archived = "b\r\n; Title: T\r\n\r\n3\r\nab\r\n\r\n0\r\n\r\n\r\n";
  const std::string unframed = SourceAnswer(body);
  // What the console shows: the lines of a download whose head was read (with
  // or without a file), and the one line of a download that leaves no file.
  const std::string read = "\r\n\tCategory: Algo\r\n\tTitle: T\r\n";
  const std::string read_untitled = "\r\n\tCategory: Algo\r\n";
  const std::string cut_short = NotArchived("5.orv", "cut short");
  const std::string no_answer = NotArchived("5.orv", "no answer");
  enum class End { kClose, kHoldOpen, kReset };
  static const struct {
    const char* name;
    std::string answer;
    End end;
    std::string archived;  // the file's bytes; empty: nothing archived
    std::string console;
  } cases[] = {
      {"length, complete, close", length, End::kClose, archived, read},
      {"length, complete, held open", length, End::kHoldOpen, archived, read},
      {"length, complete, reset", length, End::kReset, archived, read},
      {"length, short, close", length.substr(0, length.size() - 1), End::kClose, "", read + cut_short},
      {"length, short, reset", length.substr(0, length.size() - 1), End::kReset, "", read + cut_short},
      {"length, short, silent", length.substr(0, length.size() - 1), End::kHoldOpen, "",
       read + cut_short},
      {"length, reset inside the head", "HTTP/1.1 200 OK\r\nContent-Le", End::kReset, "", no_answer},
      {"length, lower case, no blank, short", "HTTP/1.1 200 OK\r\ncontent-length:100\r\n\r\nabc\n",
       End::kClose, "", read_untitled + cut_short},
      {"length counts CR and NUL", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\na\rb\0c\r\nd"s,
       End::kHoldOpen, "ab\r\nc\r\nd\r\n", read_untitled},
      {"chunked, complete, close", chunked, End::kClose, chunked_archived, read},
      {"chunked, complete, held open", chunked, End::kHoldOpen, chunked_archived, read},
      {"chunked, complete, reset", chunked, End::kReset, chunked_archived, read},
      {"chunked, last chunk missing, close", chunked.substr(0, chunked.size() - 5), End::kClose, "",
       read + cut_short},
      {"chunked, last chunk missing, reset", chunked.substr(0, chunked.size() - 5), End::kReset, "",
       read + cut_short},
      {"chunked, trailer's end missing, silent", chunked.substr(0, chunked.size() - 2),
       End::kHoldOpen, "", read + cut_short},
      {"unframed, close", unframed, End::kClose, archived, read},
      {"unframed, reset", unframed, End::kReset, "", read + cut_short},
      {"unframed, silent", unframed, End::kHoldOpen, "", read + cut_short},
      {"unreadable length counts as none", "HTTP/1.1 200 OK\r\nContent-Length: 1x0\r\n\r\nabc",
       End::kClose, "abc\r\n", read_untitled},
      {"conflicting lengths count as none",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 3\r\n\r\nabc", End::kClose,
       "abc\r\n", read_untitled},
      // The status decides.
      {"203", PlainResponse("HTTP/1.1 203 Non-Authoritative", {}, body), End::kClose, archived, read},
      {"299", PlainResponse("HTTP/1.0 299 x", {}, body), End::kClose, archived, read},
      {"301", PlainResponse("HTTP/1.1 301 Moved Permanently", {"Location: /x"}, body), End::kClose,
       "", NotArchived("5.orv", "status 301")},
      {"404", PlainResponse("HTTP/1.1 404 Not Found", {}, body), End::kClose, "",
       NotArchived("5.orv", "status 404")},
      {"an interim 100 head", "HTTP/1.1 100 Continue\r\n\r\n" + length, End::kClose, "",
       NotArchived("5.orv", "status 100")},
      {"status not three digits", PlainResponse("HTTP/1.1 2x0 OK", {}, body), End::kClose, "",
       NotArchived("5.orv", "status 2x0")},
      {"404 held open, its body never sent",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n", End::kHoldOpen, "",
       NotArchived("5.orv", "status 404")},
      {"500 reset after its head", "HTTP/1.1 500 x\r\n\r\n", End::kReset, "",
       NotArchived("5.orv", "status 500")},
      // Nothing that reads as an answer.
      {"no answer, closed", "", End::kClose, "", no_answer},
      {"no answer, reset", "", End::kReset, "", no_answer},
      {"head cut by the close", "HTTP/1.1 200 OK\r\nContent-Le", End::kClose, "", no_answer},
      {"not an HTTP line", "SSH-2.0-x\r\n\r\n" + body, End::kClose, "", no_answer},
      {"five empty lines before the status line", "\r\n\r\n\r\n\r\n\r\n" + length, End::kClose, "",
       no_answer},
  };
  const Timeouts saved = transportTimeouts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A silent host is waited on briefly; every other exchange has ample time.
    const bool silent = c.end == End::kHoldOpen && c.console.ends_with(cut_short);
    transportTimeouts.receive = silent ? std::chrono::milliseconds(300) : std::chrono::seconds(30);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    bool program_closed = false;
    {
    ScriptedSite site;  // its end waits for the host's side of the exchange
    site.Route("/codearcs/5.orv", [&](HostConnection& connection, const std::string&) {
      connection.Send(c.answer);
      if (c.end == End::kReset) {
        connection.Reset();
      } else if (c.end == End::kClose) {
        connection.Fin();
      } else {
        // Held open far longer than the program waits on a silent host.
        program_closed = connection.WaitForPeerClose(std::chrono::seconds(20));
      }
      return false;
    });
    EXPECT_EQ(RunDownload(u"5.orv", u"Algo", 2), c.console);
    }
    std::map<std::string, std::string> expected;
    if (!c.archived.empty()) {
      const std::string name =
          c.archived.find("; Title: T") != std::string::npos ? "5 - T.orv" : "5 - .orv";
      expected["Orvelan/Algo/" + name] = kWarningOrv + c.archived;
    }
    EXPECT_EQ(ArchiveFiles(case_dir.path()), expected);
    if (c.end == End::kHoldOpen) {
      EXPECT_TRUE(program_closed);
    }
  }
  transportTimeouts = saved;
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

// On a host that keeps connections open, a framed download ends with its last
// byte: the program closes the connection itself instead of waiting for the
// host's idle close (or for the receive time-out, at its full length here).
TEST_F(DownloadCodeTest, ClosesAFramedDownloadRightAfterItsLastByte) {
  for (const std::string& answer :
       {PlainResponse("HTTP/1.1 200 OK", {}, "; ID: 5\n"),
        ChunkedResponse("HTTP/1.1 200 OK", {}, {"; ID: 5\n"})}) {
    std::chrono::steady_clock::duration close_after{};
    bool closed = false;
    {
    ScriptedSite site;  // its end waits for the host's side of the exchange
    site.Route("/codearcs/5.orv", [&](HostConnection& connection, const std::string&) {
      connection.Send(answer);
      const auto sent = std::chrono::steady_clock::now();
      closed = connection.WaitForPeerClose(std::chrono::seconds(60));
      close_after = std::chrono::steady_clock::now() - sent;
      return false;
    });
    RunDownload(u"5.orv", u"Algo", 1);
    }
    EXPECT_TRUE(closed);
    std::cout << "closed " << std::chrono::duration<double, std::milli>(close_after).count()
              << " ms after the last byte\n";
    EXPECT_EQ(ArchiveFiles(root_.path()).size(), 1u);
    ASSERT_EQ(std::system(("rm -rf '" + root_.Path("Orvelan") + "'").c_str()), 0);
  }
}

TEST_F(DownloadCodeTest, NeverReplacesAnExistingArchiveFile) {
  ASSERT_TRUE(WriteFileBytes(root_.Path("Orvelan/Algo/5 - T.orv"), "kept"));
  ScriptedSite site;
  site.Route("/codearcs/5.orv", SourceAnswer("; Title: T"), After::kFin);
  const std::string console = RunDownload(u"5.orv", u"Algo", 1);
  EXPECT_EQ(console, "\r\n\tCategory: Algo\r\n\tTitle: T\r\n" + NotArchived("5.orv", "name taken"));
  EXPECT_EQ(ArchiveFiles(root_.path()),
            (std::map<std::string, std::string>{{"Orvelan/Algo/5 - T.orv", "kept"}}));
}

// A link whose file name is another entry's archive name must not truncate
// that file: the download is left alone, as if its file could not be created.
TEST_F(DownloadCodeTest, LeavesAnArchivedFileOfTheDownloadNameUntouched) {
  ASSERT_TRUE(WriteFileBytes(root_.Path("Orvelan/Misc/7 - Seven.orv"), "kept"));
  {
    ScriptedSite site;
    site.Route("/codearcs/files/7%20-%20Seven.orv", SourceAnswer("; Title: Other"), After::kFin);
    EXPECT_EQ(RunDownload(u"files/7 - Seven.orv", u"Misc", 1),
              NotArchived("7 - Seven.orv", "name taken"));
    EXPECT_TRUE(site.host().requests().empty());
  }
  EXPECT_EQ(ArchiveFiles(root_.path()),
            (std::map<std::string, std::string>{{"Orvelan/Misc/7 - Seven.orv", "kept"}}));
}

// A file system that fills up: the short file is deleted, never archived, and
// the same download succeeds once there is room.
TEST_F(DownloadCodeTest, AFailedWriteIsAShortDownload) {
  static const struct {
    const char* name;
    size_t body_bytes;
    const char* reason;  // of the first download; "cut short" wins over a failed write
  } cases[] = {
      {"fails while the body is written", 400 * 1024, "cannot write: no space left on device"},
      {"fails at the last flush", 30 * 1024, "cannot write: no space left on device"},
      {"fails while a body cut short is written", 400 * 1024, "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    ASSERT_EQ(mkdir("Orvelan", 0777), 0);
    ASSERT_EQ(mount("tmpfs", "Orvelan", "tmpfs", 0, "size=16k"), 0) << strerror(errno);
    std::string body;
    while (body.size() < c.body_bytes) body += "; line " + std::to_string(body.size()) + "\n";
    ScriptedSite site;
    const std::string answer = PlainResponse("HTTP/1.1 200 OK", {}, body);
    const bool cut = std::string(c.reason) == "cut short";
    site.Route("/codearcs/5.orv", cut ? answer.substr(0, answer.size() - 1) : answer, After::kFin);
    site.Route("/codearcs/5.orv", answer, After::kFin);
    EXPECT_TRUE(RunDownload(u"5.orv", u"Algo", 1).ends_with("\r\n" + NotArchived("5.orv", c.reason)));
    EXPECT_EQ(ListTree(case_dir.path()), (std::vector<std::string>{"Orvelan/", "Orvelan/Algo/"}));
    ASSERT_EQ(mount(nullptr, "Orvelan", nullptr, MS_REMOUNT, "size=2m"), 0) << strerror(errno);
    RunDownload(u"5.orv", u"Algo", 1);
    // Every LF becomes CR LF, and the empty text after the last one a line.
    const size_t lines = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
    EXPECT_EQ(ArchiveFiles(case_dir.path())["Orvelan/Algo/5 - .orv"].size(), body.size() + lines + 2);
    ASSERT_EQ(umount("Orvelan"), 0);
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

TEST_F(DownloadCodeTest, RewritesATemporaryFileLeftBehind) {
  ASSERT_TRUE(WriteFileBytes(root_.Path("Tessaric/Algo/5.tsq"), std::string(5000, 'z')));
  ScriptedSite site;
  site.Route("/codearcs/5.tsq", SourceAnswer("; ID: 5"), After::kFin);
  RunDownload(u"5.tsq", u"Algo", 2);
  EXPECT_EQ(ArchiveFiles(root_.path()),
            (std::map<std::string, std::string>{{"Tessaric/Algo/5 - .tsq", kWarningTsq + "' ID: 5\r\n"}}));
}

// A name holding a NUL is refused whole: nothing appears under the part
// before the NUL. The console shows the name's control characters as "?".
TEST_F(DownloadCodeTest, NameWithNulCreatesNothing) {
  static const struct {
    const char* name;
    Text url;
    Text category;
    std::vector<std::string> tree;
    std::string console;
  } cases[] = {
      {"in the download name", Text(u"a\0b\x1f\x7f\x80.orv", 10), u"Algo", {"Orvelan/", "Orvelan/Algo/"},
       NotArchived("a?b??\xc2\x80.orv", "cannot write")},
      {"in the category", u"5.orv", Text(u"Al\0go", 5), {}, NotArchived("5.orv", "cannot write")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    ScriptedSite site;
    site.Route("/codearcs/5.orv", SourceAnswer("x"), After::kFin);
    site.Route("/codearcs/a%00b.orv", SourceAnswer("x"), After::kFin);
    EXPECT_EQ(RunDownload(c.url, c.category, 1), c.console);
    EXPECT_EQ(ListTree(case_dir.path()), c.tree);
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

TEST_F(DownloadCodeTest, FailedConnectCreatesNothing) {
  // No host listens on the archive port.
  EXPECT_EQ(RunDownload(u"files/5.orv", u"Algo", 2), NotArchived("5.orv", "no connection"));
  // Not even the extension is checked.
  EXPECT_EQ(RunDownload(u"", u"Algo", 2), NotArchived("", "no connection"));
  EXPECT_TRUE(ListTree(root_.path()).empty());
}

// A title too long for the file system is cut so that the name fits (255
// bytes here); a download name too long for a title at all cannot be renamed.
TEST_F(DownloadCodeTest, CutsALongTitleSoTheArchiveNameFits) {
  const std::string long_base(251, 'b');
  const std::string title_bytes = std::string(242, 'x') + "\xe9\xe9\xe9" + std::string(55, 'y');
  static const struct {
    const char* name;
    std::string download_name;
    std::string path;  // empty: nothing archived
    std::string console;
  } cases[] = {
      // "5 - " and ".orv" take 8 bytes, 242 "x" and two two-byte characters
      // 246 more: the third one would make 256.
      {"300-character title", "5.orv",
       "Orvelan/Algo/5 - " + std::string(242, 'x') + "\xc3\xa9\xc3\xa9.orv",
       "\r\n\tCategory: Algo\r\n\tTitle: " + std::string(242, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9" +
           std::string(55, 'y') + "\r\n"},
      {"a base and extension with no room for \" - \"", long_base + ".orv", "",
       "\r\n\tCategory: Algo\r\n\tTitle: " + std::string(242, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9" +
           std::string(55, 'y') + "\r\n" + NotArchived(long_base + ".orv", "cannot rename")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    ScriptedSite site;
    site.Route("/codearcs/" + c.download_name, SourceAnswer("; Title: " + title_bytes), After::kFin);
    EXPECT_EQ(RunDownload(BytesToText(c.download_name), u"Algo", 1), c.console);
    std::map<std::string, std::string> expected;
    if (!c.path.empty()) expected[c.path] = "; Title: " + title_bytes + "\r\n";
    EXPECT_EQ(ArchiveFiles(case_dir.path()), expected);
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

TEST_F(DownloadCodeTest, ConcurrentWorkersShareANewCategoryDirectory) {
  constexpr int kWorkers = 8;
  ScriptedSite site;
  for (int i = 0; i < kWorkers; ++i) {
    site.Route("/codearcs/" + std::to_string(i) + ".orv", SourceAnswer("; ID: " + std::to_string(i)),
               After::kFin);
  }
  {
    CapturedStdout console;
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back(
          [i] { DownloadCode(Download{DecimalText(i) + u".orv", u"New/Shared", 1}); });
    }
    for (std::thread& worker : workers) worker.join();
  }
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kWorkers; ++i) {
    expected["Orvelan/New_Shared/" + std::to_string(i) + " - .orv"] =
        "; ID: " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(ArchiveFiles(root_.path()), expected);
}

TEST_F(DownloadCodeTest, UnexpectedExtensionEndsTheProcessAfterConnecting) {
  static const struct {
    const char16_t* url;
    const char* message;
  } cases[] = {
      {u"", "Unexpected file type \"\"! See DownloadCode Function..."},
      {u"42", "Unexpected file type \"\"! See DownloadCode Function..."},
      {u"42.ORV", "Unexpected file type \"ORV\"! See DownloadCode Function..."},
      {u"42.orv.txt", "Unexpected file type \"txt\"! See DownloadCode Function..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The host lives in the child, forked while this process has one thread.
    EXPECT_EXIT(
        {
          ScriptedSite site;
          DownloadCode(Download{c.url, u"Algo", 2});
        },
        testing::ExitedWithCode(255), c.message);
  }
  EXPECT_TRUE(ListTree(root_.path()).empty());
}

}  // namespace
