/*
 * Fetches pages through OpenPageStream from a host scripted by the test and checks, between the
 * tests, the exact request bytes the host received and the body lines the caller reads. A test
 * that expects a page makes a ScriptedHost and gives it a handler first, then opens the page,
 * drains it with BodyLines and closes it. Where no host is made, the connect itself has to fail.
 * The time-out test also changes the global transportTimeouts, so it puts the old values back.
 */
#include "net/page_fetch.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "net/socket.h"
#include "support/scripted_host.h"

using namespace std::chrono_literals;

namespace {

const std::string kHost = TextToBytes(ArchiveHost());

Text Url(const std::string& after_scheme) { return BytesToText("http::" + kHost + after_scheme); }

// The body lines up to the stream's end; a last line without a line end counts
// when it is not empty.
std::vector<std::string> BodyLines(SocketStream& page) {
  std::vector<std::string> lines;
  for (;;) {
    bool ended = false;
    Text line = ReadLine(page, &ended);
    // A body of "a\n\nb" gives {"a", "", "b"}: an empty line that was ended counts. The empty
    // remainder after a final line end does not, so "a\n" gives just {"a"}.
    if (ended || !line.empty()) lines.push_back(TextToBytes(line));
    if (!ended) return lines;
  }
}

// Each connection: read the request, send the reply, close.
ScriptedHost::Handler Answer(std::string reply) {
  // The reply is captured by value because the handler runs after Answer has returned. The close
  // comes even when no request was read, so a client waiting for the end of the page is released.
  return [reply](HostConnection& c) {
    if (c.ReadRequest()) c.Send(reply);
    c.Fin();
  };
}

TEST(OpenPageStream, SendsGetHostAndEmptyLineWithPathAndHostUnchanged) {
  static const struct {
    const char* name;
    std::string url;  // the host name stands for H
    std::string request_line;
  } cases[] = {
      {"index path", "http::H/codearcs/codearcs.php", "GET /codearcs/codearcs.php HTTP/1.0"},
      {"no path", "http::H", "GET / HTTP/1.0"},
      {"capital scheme", "HTTP::H/a", "GET /a HTTP/1.0"},
      {"mixed-case scheme", "hTtP::H/a", "GET /a HTTP/1.0"},
      {"spaces and quotes in the query", "http::H/codearcs/codearcs.php?cat=Big Cat&x=\"q\"%20",
       "GET /codearcs/codearcs.php?cat=Big Cat&x=\"q\"%20 HTTP/1.0"},
      {"double colon in the path", "http::H/a::b", "GET /a::b HTTP/1.0"},
      {"Latin-1 byte", "http::H/caf\xE9", "GET /caf\xE9 HTTP/1.0"},
  };
  ScriptedHost host;
  host.Serve(Answer("HTTP/1.0 200 OK\r\n\r\nok\n"));
  size_t count = 0;
  for (const auto& c : cases) {
    std::string url = c.url;
    // Searching for "::H" instead of "H" spares the scheme: in "HTTP::H/a" the match is at 4, so
    // the one character at 6 is replaced and the capital H at 0 stays.
    url.replace(url.find("::H") + 2, 1, kHost);
    auto page = OpenPageStream(BytesToText(url));
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(BodyLines(*page), std::vector<std::string>{"ok"}) << c.name;
    page->Close();
    // One host serves all the cases, so its list must have grown by exactly one before back() can
    // be taken as this case's request.
    ASSERT_EQ(host.requests().size(), ++count) << c.name;
    EXPECT_EQ(host.requests().back(), c.request_line + "\r\nHost: " + kHost + "\r\n\r\n") << c.name;
  }
}

TEST(OpenPageStream, GivesNoneWithoutConnectingForOtherSchemesAndUnknownHosts) {
  static const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"https", "https::" + kHost + "/"},
      {"ftp", "ftp::" + kHost + "/"},
      {"single colon", "http:" + kHost + "/"},
      {"no scheme", kHost + "/"},
      {"port not split off", "http::" + kHost + ":80/"},
      {"unknown host", "http::no-such-host.invalid/codearcs/codearcs.php"},
      {"empty host", "http::/codearcs/codearcs.php"},
  };
  ScriptedHost host;
  host.Serve(Answer("HTTP/1.0 200 OK\r\n\r\nok\n"));
  for (const auto& c : cases) EXPECT_FALSE(OpenPageStream(BytesToText(c.url))) << c.name;
  // The host accepts in the order connects were made: once it has answered
  // this page, it has accepted any connection made for the cases above.
  auto page = OpenPageStream(Url("/"));
  ASSERT_TRUE(page);
  page->Close();
  EXPECT_EQ(host.connections(), 1);
}

TEST(OpenPageStream, GivesNoneWhenTheConnectionIsRefused) {
  // No ScriptedHost exists in this test, so nothing answers the connect.
  EXPECT_FALSE(OpenPageStream(Url("/codearcs/codearcs.php")));
}

TEST(OpenPageStream, ReadsPastTheHeadWhateverItSays) {
  static const struct {
    const char* name;
    std::string reply;
    std::vector<std::string> body;
  } cases[] = {
      {"CR LF head", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\none\r\ntwo\r\n",
       {"one", "two"}},
      {"LF head", "HTTP/1.0 200 OK\nContent-Type: text/html\n\none\ntwo\n", {"one", "two"}},
      {"LF lines, CR LF end", "HTTP/1.0 200 OK\nX: y\n\r\nbody\n", {"body"}},
      {"NUL line ends the head", std::string("HTTP/1.0 200 OK\r\n\0body\n", 23), {"body"}},
      {"404 page", "HTTP/1.0 404 Not Found\r\n\r\nnot here\n", {"not here"}},
      {"redirect not followed", "HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\nmoved\n",
       {"moved"}},
      {"empty lines in the body", "HTTP/1.0 200 OK\r\n\r\n\r\na\r\n\r\nb\r\n", {"", "a", "", "b"}},
      {"last line without line end", "HTTP/1.0 200 OK\r\n\r\nfirst\nlast", {"first", "last"}},
      {"head only", "HTTP/1.0 200 OK\r\n\r\n", {}},
      {"closed inside the head", "HTTP/1.0 200 OK\r\nX: y", {}},
      {"closed at once", "", {}},
  };
  for (const auto& c : cases) {
    ScriptedHost host;
    host.Serve(Answer(c.reply));
    auto page = OpenPageStream(Url("/codearcs/codearcs.php"));
    ASSERT_TRUE(page) << c.name;
    // A reply that stops before or inside the head still opens a page. It has no body lines,
    // because BodyLines leaves out an empty line that was not ended.
    EXPECT_EQ(BodyLines(*page), c.body) << c.name;
    EXPECT_TRUE(page->Eof()) << c.name;
    EXPECT_EQ(ReadLine(*page), u"") << c.name;
    page->Close();
  }
}

// A host that stops sending ends the page after the page receive time-out,
// here shortened from its 30 s.
TEST(OpenPageStream, EndsThePageWhenTheHostSendsNothingForThePageTimeOut) {
  const Timeouts saved = transportTimeouts;
  transportTimeouts.page_receive = 300ms;
  ScriptedHost host;
  host.Serve([](HostConnection& c) {
    if (c.ReadRequest()) c.Send("HTTP/1.0 200 OK\r\n\r\nfirst\npart");
    // The pause is longer than the normal 30 s time-out, so an end of page within the 10 s checked
    // below cannot come from the host closing.
    c.Pause(60s);  // ends early when the host goes
  });
  auto page = OpenPageStream(Url("/codearcs/codearcs.php"));
  // Restored before the body is read: the short wait measured below shows that the stream goes by
  // the time-out in force when it was opened.
  transportTimeouts = saved;
  ASSERT_TRUE(page);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(BodyLines(*page), (std::vector<std::string>{"first", "part"}));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(page->Eof());
  // The lower limit leaves 50 ms of slack under the 300 ms time-out.
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 10s);
}

}  // namespace
