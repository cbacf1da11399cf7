#include "archive/download_worker.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_fixture.h"
#include "support/captured_stdout.h"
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
// NUL bytes, and a last line without a line end (so the host's close, not a
// race with it, ends the file).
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
    bool may_end_with_empty_line = false;  // the body ends in a line end before the close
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
      {"host closes without answering", u"7.orv", u"Algo", 2, "",
       "Orvelan/Algo/7 - .orv", kWarningOrv + "\r\n", "\r\n\tCategory: Algo\r\n"},
      {"a 404 answer is archived", u"7.orv", u"Algo", 1,
       PlainResponse("HTTP/1.1 404 Not Found", {}, "gone"), "Orvelan/Algo/7 - .orv", "gone\r\n",
       "\r\n\tCategory: Algo\r\n"},
      {"a chunked answer keeps its size lines", u"7.tsq", u"Algo", 1,
       ChunkedResponse("HTTP/1.1 200 OK", {}, {"; ID: 7\nab"}), "Tessaric/Algo/7 - .tsq",
       "a\r\n' ID: 7\r\nab\r\n0\r\n\r\n", "\r\n\tCategory: Algo\r\n\tEntry: #7\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    ScriptedSite site;
    site.Route("/codearcs/" + TextToBytes(c.url), c.answer, After::kFin);
    const std::string console = RunDownload(c.url, c.category, c.pd);
    EXPECT_EQ(console, c.console);
    const std::map<std::string, std::string> tree = ReadTree(case_dir.path());
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.begin()->first, c.path);
    if (c.may_end_with_empty_line && tree.begin()->second == c.content + "\r\n") continue;
    EXPECT_EQ(tree.begin()->second, c.content);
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
            (std::vector<std::string>{"Orvelan/", "Orvelan/Algo/", "Orvelan/Algo/100%\xc3\xa9 - .orv"}));
}

// The host's answer, then how it ends the connection; whether the file is archived.
TEST_F(DownloadCodeTest, ArchivesNoDownloadKnownToBeShort) {
  static const struct {
    const char* name;
    std::string answer;
    After after;
    bool archived;
  } cases[] = {
      {"reset inside the head", "HTTP/1.1 200 OK\r\nContent-Ty", After::kReset, false},
      {"reset mid-body without a length", SourceAnswer("; ID: 1\nabc"), After::kReset, false},
      {"reset before the length arrived",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc\n", After::kReset, false},
      {"close before the length arrived",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc\n", After::kFin, false},
      {"close before the length arrived, lower-case name",
       "HTTP/1.1 200 OK\r\ncontent-length:100\r\n\r\nabc\n", After::kFin, false},
      {"close one byte short of the length, counting CR and NUL",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\na\rb\0c\r\nd"s, After::kFin, false},
      {"reset after the whole length arrived",
       "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\na\rb\0c\r\nd"s, After::kReset, true},
      {"close after the whole length arrived",
       "HTTP/1.1 200 OK\r\nContent-LENGTH:  8 \r\n\r\na\rb\0c\r\nd"s, After::kFin, true},
      {"unreadable length counts as none",
       "HTTP/1.1 200 OK\r\nContent-Length: 1x0\r\n\r\nabc", After::kFin, true},
      {"conflicting lengths count as none",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 3\r\n\r\nabc", After::kFin, true},
      {"close without a length", SourceAnswer("abc"), After::kFin, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    ScriptedSite site;
    site.Route("/codearcs/5.orv", c.answer, c.after);
    RunDownload(u"5.orv", u"Algo", 1);
    const std::vector<std::string> expected =
        c.archived ? std::vector<std::string>{"Orvelan/", "Orvelan/Algo/", "Orvelan/Algo/5 - .orv"}
                   : std::vector<std::string>{"Orvelan/", "Orvelan/Algo/"};
    EXPECT_EQ(ListTree(case_dir.path()), expected);
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

TEST_F(DownloadCodeTest, NeverReplacesAnExistingArchiveFile) {
  ASSERT_TRUE(WriteFileBytes(root_.Path("Orvelan/Algo/5 - T.orv"), "kept"));
  ScriptedSite site;
  site.Route("/codearcs/5.orv", SourceAnswer("; Title: T"), After::kFin);
  const std::string console = RunDownload(u"5.orv", u"Algo", 1);
  EXPECT_EQ(console, "\r\n\tCategory: Algo\r\n\tTitle: T\r\n");
  EXPECT_EQ(ReadTree(root_.path()),
            (std::map<std::string, std::string>{{"Orvelan/Algo/5 - T.orv", "kept"}}));
}

TEST_F(DownloadCodeTest, RewritesATemporaryFileLeftBehind) {
  ASSERT_TRUE(WriteFileBytes(root_.Path("Tessaric/Algo/5.tsq"), std::string(5000, 'z')));
  ScriptedSite site;
  site.Route("/codearcs/5.tsq", SourceAnswer("; ID: 5"), After::kFin);
  RunDownload(u"5.tsq", u"Algo", 2);
  EXPECT_EQ(ReadTree(root_.path()),
            (std::map<std::string, std::string>{{"Tessaric/Algo/5 - .tsq", kWarningTsq + "' ID: 5\r\n"}}));
}

// A name holding a NUL is refused whole: nothing appears under the part
// before the NUL, and nothing is printed.
TEST_F(DownloadCodeTest, NameWithNulCreatesNothing) {
  static const struct {
    const char* name;
    Text url;
    Text category;
    std::vector<std::string> tree;
  } cases[] = {
      {"in the download name", Text(u"a\0b.orv", 7), u"Algo", {"Orvelan/", "Orvelan/Algo/"}},
      {"in the category", u"5.orv", Text(u"Al\0go", 5), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    ScriptedSite site;
    site.Route("/codearcs/5.orv", SourceAnswer("x"), After::kFin);
    site.Route("/codearcs/a%00b.orv", SourceAnswer("x"), After::kFin);
    EXPECT_EQ(RunDownload(c.url, c.category, 1), "");
    EXPECT_EQ(ListTree(case_dir.path()), c.tree);
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

TEST_F(DownloadCodeTest, FailedConnectCreatesAndPrintsNothing) {
  // No host listens on the archive port.
  EXPECT_EQ(RunDownload(u"5.orv", u"Algo", 2), "");
  EXPECT_EQ(RunDownload(u"", u"Algo", 2), "");  // not even the extension is checked
  EXPECT_TRUE(ListTree(root_.path()).empty());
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
      workers.emplace_back(DownloadCode, Download{DecimalText(i) + u".orv", u"New/Shared", 1});
    }
    for (std::thread& worker : workers) worker.join();
  }
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kWorkers; ++i) {
    expected["Orvelan/New_Shared/" + std::to_string(i) + " - .orv"] =
        "; ID: " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(ReadTree(root_.path()), expected);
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
