// Tests of the shared test support: the scripted host and site over real
// sockets, running processes, and temporary directory trees.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/program_run.h"
#include "support/scripted_host.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A blocking client socket connected to host:port, with a 5 s receive limit.
class Client {
 public:
  // Failures are reported with ADD_FAILURE because the fatal ASSERT macros need a function that
  // returns void, which a constructor is not. The test then goes on with an unconnected socket, or
  // with fd_ still -1 when the name does not resolve.
  explicit Client(uint16_t port, const char* host = "127.0.0.1") {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0) {
      ADD_FAILURE() << "cannot resolve " << host;
      return;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A host that stays silent makes recv fail after 5 s, so the test fails instead of hanging.
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
      ADD_FAILURE() << "cannot connect to " << host << ":" << port;
    }
    freeaddrinfo(found);
  }
  ~Client() { close(fd_); }

  int fd() const { return fd_; }

  // A failed ASSERT leaves only this method, not the calling test. MSG_NOSIGNAL turns a write to a
  // closed connection into an error; without it SIGPIPE could end the whole test process. The
  // bytes must fit in one send call, as the short requests here do.
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the connection ends; returns the bytes and sets end_errno to
  // 0 for an orderly end, else the error that ended it.
  std::string ReadToEnd(int& end_errno) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // The receive limit also ends up here, with its own errno, so a test that expects 0 or
      // ECONNRESET does not mistake a silent host for a finished one.
      end_errno = n == 0 ? 0 : errno;
      return bytes;
    }
  }
  // Reads exactly count bytes (fewer when the connection ends).
  std::string Read(size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
      ssize_t n = recv(fd_, bytes.data() + got, count - got, 0);
      // An orderly end, an error and the receive limit all stop the loop. The resize below then
      // cuts off the unfilled NUL bytes, so a short reply compares as short.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  // Owned by this object and closed in the destructor.
  int fd_ = -1;
};

TEST(ScriptedHost, ListensOnPort80UnderTheArchiveHostName) {
  ScriptedHost host;
  // The default port is 80, while the tests below pass 0 to get a free port. The client connects
  // by name, so the archive host name must resolve to where this host listens.
  ASSERT_EQ(host.port(), 80);
  host.Serve([](HostConnection& connection) {
    if (connection.ReadRequest()) connection.Send("hello");
    connection.Fin();
  });
  Client client(80, TEST_ARCHIVE_HOST);
  client.Send("GET / HTTP/1.0\r\n\r\n");
  int end = -1;
  EXPECT_EQ(client.ReadToEnd(end), "hello");
  EXPECT_EQ(end, 0);
}

TEST(ScriptedHost, ReadsPipelinedHeadsWithEitherLineEndAndRecordsThemInOrder) {
  ScriptedHost host(0);
  ASSERT_NE(host.port(), 0);
  host.Serve([](HostConnection& connection) {
    // The loop serves one connection until ReadRequest returns nothing, which happens when the
    // client closes.
    while (std::optional<std::string> head = connection.ReadRequest()) {
      connection.Send("[" + HostConnection::RequestTarget(*head) + "]");
    }
  });
  {
    Client first(host.port());
    // One send carries two whole heads, one ended by CRLF pairs and one by bare line feeds, and
    // the start of a third. The host has to keep "GET /c" and join it to the bytes sent later. The
    // first two replies are 4 and 8 characters long, hence Read(12).
    first.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b?c=1 HTTP/1.1\n\nGET /c");
    EXPECT_EQ(first.Read(12), "[/a][/b?c=1]");
    first.Send(" HTTP/1.0\r\n\r\n");
    EXPECT_EQ(first.Read(4), "[/c]");
  }
  Client second(host.port());
  second.Send("GET /d HTTP/1.1\r\n\r\n");
  EXPECT_EQ(second.Read(4), "[/d]");

  // Heads are recorded byte for byte with their own line ends, and in one list across both
  // connections.
  EXPECT_EQ(host.requests(), (std::vector<std::string>{
                                 "GET /a HTTP/1.1\r\nHost: x\r\n\r\n",
                                 "GET /b?c=1 HTTP/1.1\n\n",
                                 "GET /c HTTP/1.0\r\n\r\n",
                                 "GET /d HTTP/1.1\r\n\r\n"}));
  EXPECT_EQ(host.targets(), (std::vector<std::string>{"/a", "/b?c=1", "/c", "/d"}));
  EXPECT_EQ(host.connections(), 2);
  EXPECT_EQ(HostConnection::RequestVersion(host.requests()[2]), "HTTP/1.0");
}

TEST(ScriptedHost, FinGivesAnOrderlyEndAfterTheBytesSent) {
  ScriptedHost host(0);
  host.Serve([](HostConnection& connection) {
    // Four pieces of one byte have three pauses of 20 ms between them, which gives the lower bound
    // of 60 ms checked below. The clock starts before the client connects, so it covers all of
    // them.
    connection.SendSlowly("abcd", 1, 20ms);
    connection.Fin();
  });
  auto start = std::chrono::steady_clock::now();
  Client client(host.port());
  int end = -1;
  EXPECT_EQ(client.ReadToEnd(end), "abcd");
  EXPECT_EQ(end, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

// Without holding the bytes back, most clients would read the last byte
// before the close arrives.
TEST(ScriptedHost, SendThenFinDeliversTheCloseWithTheLastByte) {
  const std::string reply(3000, 'x');
  ScriptedHost host(0);
  host.Serve([&reply](HostConnection& connection) {
    if (connection.ReadRequest()) connection.SendThenFin(reply);
  });
  // The order of last byte and close is a matter of timing, so one good round would prove little.
  for (int i = 0; i < 50; ++i) {
    Client client(host.port());
    client.Send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(client.Read(reply.size()), reply) << i;
    // A zero timeout asks whether the close is already there without waiting for it. A close that
    // came after the last byte could make poll return 0.
    pollfd closed{client.fd(), POLLRDHUP, 0};
    EXPECT_EQ(poll(&closed, 1, 0), 1) << i;
  }
}

TEST(ScriptedHost, StopListeningRefusesLaterConnectsAndKeepsAcceptedOnes) {
  ScriptedHost host(0);
  host.Serve([&host](HostConnection& connection) {
    if (!connection.ReadRequest()) return;
    // Listening ends before "stopped" is sent, so a client that has read the reply knows that
    // later connects must fail.
    host.StopListening();
    connection.Send("stopped");
    if (connection.ReadRequest()) connection.Send("still here");
    connection.Fin();
  });
  Client client(host.port());
  client.Send("GET /a HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.Read(7), "stopped");
  // A plain socket is used because Client reports a refused connect as a test failure, and here
  // the refusal is the expected result.
  const int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(host.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(late, reinterpret_cast<sockaddr*>(&address), sizeof address), -1);
  // Checked before close, which could change errno.
  EXPECT_EQ(errno, ECONNREFUSED);
  close(late);
  client.Send("GET /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.Read(10), "still here");
  EXPECT_EQ(host.connections(), 1);
}

TEST(ScriptedHost, ResetGivesTheClientConnectionReset) {
  ScriptedHost host(0);
  host.Serve([](HostConnection& connection) {
    // The request is read first so that the client's Send is over before the reset; otherwise Send
    // itself could fail.
    connection.ReadRequest();
    connection.Reset();
  });
  Client client(host.port());
  client.Send("GET / HTTP/1.1\r\n\r\n");
  int end = -1;
  EXPECT_EQ(client.ReadToEnd(end), "");
  EXPECT_EQ(end, ECONNRESET);
}

TEST(ScriptedHost, DestructionEndsBlockedAndPausedHandlersAtOnce) {
  auto start = std::chrono::steady_clock::now();
  {
    ScriptedHost host(0);
    host.Serve([](HostConnection& connection) {
      if (!connection.ReadRequest()) return;  // first client: blocked reading
      connection.Pause(1h);
      connection.Send("late");
    });
    Client idle(host.port());
    Client paused(host.port());
    paused.Send("GET / HTTP/1.1\r\n\r\n");
    // Only the second client sends a request, so a count of 1 means its handler has got past
    // ReadRequest and is about to pause.
    ASSERT_TRUE(host.WaitForRequests(1, 5s));
  }
  // A destructor that waited for the pause to run out would take an hour.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ScriptedSite, AnswersRoutesInOrderAndUnknownTargetsWithNotFound) {
  ScriptedSite site(0);
  std::string first = PlainResponse("HTTP/1.1 200 OK", {"X-Try: 1"}, "one");
  std::string again = ChunkedResponse("HTTP/1.1 200 OK", {"X-Try: 2"}, {"ab", "0123456789abcdef"});
  // Routes for the same target answer in the order they were added, and the last one keeps
  // answering: three requests for /e get first, again, again.
  site.Route("/e", first);
  site.Route("/e", again);
  EXPECT_EQ(first, "HTTP/1.1 200 OK\r\nX-Try: 1\r\nContent-Length: 3\r\n\r\none");
  // Chunk sizes are hexadecimal, so the 16-byte piece is announced as 10.
  EXPECT_EQ(again,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Try: 2\r\n\r\n"
            "2\r\nab\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n");

  Client client(site.host().port());
  client.Send("GET /e HTTP/1.1\r\n\r\nGET /e HTTP/1.1\r\n\r\nGET /e HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.Read(first.size() + 2 * again.size()), first + again + again);
  client.Send("GET /nothing HTTP/1.1\r\n\r\n");
  // The status line with its CRLF is 24 bytes long; the rest of the reply is left unchecked.
  EXPECT_EQ(client.Read(24), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/e", "/e", "/e", "/nothing"}));
}

TEST(ScriptedSite, EndsConnectionsAsTheRouteSays) {
  ScriptedSite site(0);
  site.Route("/keep", "kept");
  site.Route("/fin", "fin", ScriptedSite::After::kFin);
  site.Route("/reset", "", ScriptedSite::After::kReset);
  // An action gets the request head and sends its own reply. Returning false ends the connection,
  // so the /keep request pipelined behind /custom in the table below gets no answer.
  site.Route("/custom", [](HostConnection& connection, const std::string& head) {
    connection.Send(HostConnection::RequestVersion(head));
    return false;
  });
  // In the second case the HTTP/1.0 request closes the connection although /keep itself does not
  // ask for it, so the /fin request behind it is not answered.
  static const struct {
    const char* name;
    const char* requests;
    const char* reply;
    int end_errno;
  } cases[] = {
      {"fin after a 1.1 route", "GET /keep HTTP/1.1\r\n\r\nGET /fin HTTP/1.1\r\n\r\n", "keptfin", 0},
      {"fin after any 1.0 request", "GET /keep HTTP/1.0\r\n\r\nGET /fin HTTP/1.1\r\n\r\n", "kept", 0},
      {"reset", "GET /reset HTTP/1.1\r\n\r\n", "", ECONNRESET},
      {"custom action", "GET /custom HTTP/1.1\r\n\r\nGET /keep HTTP/1.1\r\n\r\n", "HTTP/1.1", 0},
  };
  for (const auto& c : cases) {
    Client client(site.host().port());
    client.Send(c.requests);
    int end = -1;
    EXPECT_EQ(client.ReadToEnd(end), c.reply) << c.name;
    EXPECT_EQ(end, c.end_errno) << c.name;
  }
}

TEST(RunCommand, FeedsInputAndCapturesOutputErrorsAndExitStatus) {
  // cat writes while its input is still arriving, so RunCommand has to feed and drain at the same
  // time. Writing all the input first would leave both sides blocked on full pipes.
  std::string big(3'000'000, 'x');  // larger than any pipe buffer, both ways
  RunOptions options;
  options.input = big + "end";
  RunResult result = RunCommand({"/bin/sh", "-c", "cat; echo oops >&2; exit 3"}, "", options);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.out, big + "end");
  EXPECT_EQ(result.err, "oops\n");
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.killed);
}

TEST(RunCommand, RunsInTheGivenDirectoryWithSigpipeAtItsDefault) {
  TempDir dir;
  // An ignored signal stays ignored across exec, so grep, reading its own status, shows what
  // RunCommand handed down to the shell.
  RunResult result = RunCommand({"/bin/sh", "-c", "pwd; grep SigIgn /proc/self/status"}, dir.path());
  // pwd may print the path with symbolic links resolved, so the expected path is resolved too.
  std::string canonical = std::filesystem::canonical(dir.path()).string();
  ASSERT_EQ(result.out.substr(0, canonical.size() + 1), canonical + "\n");
  // The first colon in the output is taken for the one after SigIgn, so the directory's path must
  // not contain a colon.
  std::string ignored = result.out.substr(result.out.find(':') + 1);
  uint64_t mask = std::strtoull(ignored.c_str(), nullptr, 16);
  // Signal n has bit n - 1 in the mask: SIGPIPE is 13, so bit 12, or 0x1000, must be clear.
  EXPECT_EQ(mask & (1u << (SIGPIPE - 1)), 0u) << result.out;
}

TEST(RunCommand, KillsOnTimeoutAfterDelayAndOnOutput) {
  TempDir dir;
  const std::string flag = dir.Path("ready");
  const struct {
    const char* name;
    RunOptions options;
    bool timed_out;
    bool killed;
  } cases[] = {
      {"timeout", {"", 200ms, 0ms, "", nullptr}, true, false},
      {"delay", {"", 10s, 200ms, "", nullptr}, false, true},
      {"output", {"", 10s, 0ms, "ready", nullptr}, false, true},
      {"event", {"", 10s, 0ms, "", [&] { return std::filesystem::exists(flag); }}, false, true},
  };
  for (const auto& c : cases) {
    // The script creates this file in every case; one left from an earlier case would trigger the
    // event case too soon.
    std::filesystem::remove(flag);
    auto start = std::chrono::steady_clock::now();
    // The text is printed before the file appears, so the output is complete when the event fires.
    // exec makes sleep replace the shell, which leaves a single process to kill.
    RunResult result = RunCommand({"/bin/sh", "-c", "echo ready; : >ready; exec sleep 20"},
                                  dir.path(), c.options);
    // Well below both the 10 s limit and the 20 s sleep, so the last three cases can pass only
    // through their own trigger.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    // A process ended by a signal is reported as the negative signal number.
    EXPECT_EQ(result.exit_status, -SIGKILL) << c.name;
    EXPECT_EQ(result.out, "ready\n") << c.name;
    EXPECT_EQ(result.timed_out, c.timed_out) << c.name;
    EXPECT_EQ(result.killed, c.killed) << c.name;
  }
}

TEST(CopyProgram, PutsAnExecutableCopyInTheDirectory) {
  TempDir dir;
  std::optional<std::string> path = CopyProgram(dir.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.Path(kProgramFileName));
  // A copy that lost its execute permission would fail here.
  EXPECT_EQ(access(path->c_str(), X_OK), 0);
}

TEST(SplitConsoleLines, SplitsAtCrLfAndKeepsAnUnendedLastLine) {
  // Only CR LF ends a line, so "a\nb" stays whole. A closing CR LF adds no empty line after it,
  // and the prompt is kept although nothing ends it.
  static const struct {
    const char* out;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\n", {"a"}},
      {"\r\na\r\n\r\nPress Return/Enter to exit...", {"", "a", "", "Press Return/Enter to exit..."}},
      {"a\nb\r\n", {"a\nb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitConsoleLines(c.out), c.lines) << c.out;
}

TEST(TempDir, HoldsExactBytesListsTheTreeAndIsRemoved) {
  // Declared outside the block so that the path is still known after the directory object is gone.
  std::string root;
  {
    TempDir dir;
    root = dir.path();
    // The length is given because the bytes include a NUL, where a plain C string would end.
    std::string binary("a\0b\r\n\xff", 6);
    // Nothing has made Orvelan/Games yet, so writing the file must create its parent directories.
    ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/Games/12 - x.orv"), binary));
    ASSERT_TRUE(WriteFileBytes(dir.Path("top"), ""));
    std::filesystem::create_directories(dir.Path("Tessaric/Empty"));

    EXPECT_EQ(ReadFileBytes(dir.Path("Orvelan/Games/12 - x.orv")), binary);
    // A directory reads as nullopt, just like a missing file, while the empty file "top" reads as
    // an empty string.
    EXPECT_EQ(ReadFileBytes(dir.Path("Orvelan")), std::nullopt);
    EXPECT_EQ(ReadFileBytes(dir.Path("missing")), std::nullopt);
    EXPECT_EQ(ReadTree(dir.path()), (std::map<std::string, std::string>{
                                        {"Orvelan/Games/12 - x.orv", binary}, {"top", ""}}));
    // Directories end in a slash and the list is sorted. The empty directory appears only here,
    // since ReadTree returns files alone.
    EXPECT_EQ(ListTree(dir.path()),
              (std::vector<std::string>{"Orvelan/", "Orvelan/Games/", "Orvelan/Games/12 - x.orv",
                                        "Tessaric/", "Tessaric/Empty/", "top"}));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
