/*
 * Runs a SocketStream against a scripted loopback host while a recording tap sits in the global
 * exchangeTap, then compares what the tap was handed with the bytes that crossed the connection.
 * An opened exchange reaches the tap through Begin, which adds a record and returns a capture
 * object; Received and End then fill in that record by its index. The order matters: the tap is
 * installed before the stream opens an exchange, exchanges are opened before their requests are
 * written, and the stream is destroyed before the records are read.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/exchange_tap.h"
#include "net/socket_stream.h"
#include "support/scripted_host.h"

using namespace std::chrono_literals;

namespace {

constexpr Address kLoopback = 0x7F000001;

// What the tap was given for one exchange.
struct Captured {
  std::string uri;
  std::string peer;
  std::string request;
  std::string response;
  std::optional<CaptureCut> cut;  // none until End
  // Stays empty when End is given a null revisit.
  std::optional<CaptureRevisit::Kind> revisit;
};

// A tap that keeps everything it is given, installed for its lifetime.
class RecordingTap : public ExchangeTap {
 public:
  // The tap is a plain global pointer, and the destructor sets it to null instead of restoring an
  // earlier one, so two of these must not be alive at once.
  RecordingTap() { exchangeTap = this; }
  ~RecordingTap() override { exchangeTap = nullptr; }

  std::unique_ptr<Capture> Begin(std::string_view target_uri, std::string_view peer,
                                 std::string request,
                                 std::chrono::system_clock::time_point) override {
    // Held until the index is taken, so that no other Begin can add a record between the push and
    // size() - 1.
    std::lock_guard<std::mutex> lock(mutex_);
    captured_.push_back({std::string(target_uri), std::string(peer), std::move(request), "",
                         std::nullopt, std::nullopt});
    return std::make_unique<One>(*this, captured_.size() - 1);
  }

  // Returns a copy made under the lock, so a test can look through it without holding the mutex.
  std::vector<Captured> captured() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captured_;
  }

 private:
  // Refers to its record by index because a later Begin may reallocate the vector, which would
  // leave a reference dangling. Records are never removed, so the index stays right. It also holds
  // a reference to the tap and so must not outlive it.
  class One : public Capture {
   public:
    One(RecordingTap& tap, size_t index) : tap_(tap), index_(index) {}
    void Received(std::span<const uint8_t> bytes) override {
      std::lock_guard<std::mutex> lock(tap_.mutex_);
      tap_.captured_[index_].response.append(reinterpret_cast<const char*>(bytes.data()),
                                             bytes.size());
    }
    std::optional<CaptureLocation> End(CaptureCut cut, const CaptureRevisit* revisit) override {
      std::lock_guard<std::mutex> lock(tap_.mutex_);
      tap_.captured_[index_].cut = cut;
      if (revisit) tap_.captured_[index_].revisit = revisit->kind;
      // The record's index doubles as the offset, so the first exchange of a tap is found at
      // offset 0.
      return CaptureLocation{"capture", index_};
    }

   private:
    RecordingTap& tap_;
    size_t index_;
  };

  std::mutex mutex_;
  std::vector<Captured> captured_;
};

// Reads exactly count bytes (fewer when the stream ends first).
std::string ReadBytes(SocketStream& stream, int64_t count) {
  std::string out;
  PassBytes(stream, count, [&out](std::span<const uint8_t> bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  return out;
}

std::string RequestFor(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
}

const std::string kFirst = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
// Promises six body bytes; the host sends only "sec", so the second response is always three bytes
// short and the way it ends is what differs between the cases.
const std::string kSecondHead = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";

}  // namespace

// Requests written together and answered in turn: each exchange gets its own
// request bytes and the response bytes read while it was the oldest open one;
// how each ended comes from the reader and the connection.
TEST(ExchangeTap, EachExchangeGetsItsRequestAndTheResponseReadInItsTurn) {
  enum class Host { kCloses, kGoesSilent, kWaits };
  static const struct {
    const char* name;
    Host host;                // after the first answer and half the second
    bool reader_stops_early;  // the reader finishes the second without reading on
    CaptureCut second_cut;
  } cases[] = {
      {"the host closes mid-body", Host::kCloses, false, CaptureCut::kDisconnect},
      {"the host goes silent past the time-out", Host::kGoesSilent, false, CaptureCut::kTime},
      {"the reader stops at a bound", Host::kWaits, true, CaptureCut::kLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTap tap;
    ScriptedHost host(0);
    const Host behaviour = c.host;
    host.Serve([behaviour](HostConnection& connection) {
      // No answer is sent until all three requests are in, so they are outstanding together when
      // the first response byte arrives.
      for (int i = 0; i < 3; ++i) {
        if (!connection.ReadRequest()) return;
      }
      const std::string bytes = kFirst + kSecondHead + "sec";
      if (behaviour == Host::kCloses) {
        connection.SendThenFin(bytes);
      } else {
        connection.Send(bytes);
        // Keeps the connection open, so that the reader meets its own time-out or its own bound
        // and not a close by the host.
        connection.WaitForPeerClose(30s);
      }
    });
    std::shared_ptr<TcpSocket> socket = CreateTcpSocket();
    ASSERT_TRUE(socket && Connect(*socket, kLoopback, host.port()));
    // Only the silent case needs a short time-out; in the others the read is ended by the close or
    // by having its bytes.
    if (c.host == Host::kGoesSilent) SetIoTimeout(*socket, 200ms);
    auto stream = std::make_unique<SocketStream>(socket, true);

    const std::string requests = RequestFor("/1") + RequestFor("/2") + RequestFor("/3");
    // The three requests go out in one write, so the sizes given here are what divides it: 28
    // bytes for each path, 84 in all. They are opened in the order in which their bytes are
    // written.
    for (const char* path : {"/1", "/2", "/3"}) {
      stream->OpenExchange(std::string("http://h") + path, RequestFor(path).size());
    }
    ASSERT_EQ(stream->Write(reinterpret_cast<const uint8_t*>(requests.data()), requests.size()),
              requests.size());
    // Takes exactly the 43 bytes of the first response; one byte more would belong to the second
    // exchange.
    ASSERT_EQ(ReadBytes(*stream, static_cast<int64_t>(kFirst.size())), kFirst);
    // True says the response was read whole, which the tap later shows as kNone.
    const std::optional<CaptureLocation> first = stream->FinishExchange(true).End();
    ASSERT_TRUE(first) << "End gives where the tap put it";
    EXPECT_EQ(first->offset, 0u);
    const std::string expected_second = kSecondHead + "sec";
    if (c.reader_stops_early) {
      // Asks for just the 41 bytes that were sent, so the read meets neither a close nor a
      // time-out and the cut comes out as kLength.
      ASSERT_EQ(ReadBytes(*stream, static_cast<int64_t>(expected_second.size())), expected_second);
    } else {
      // Asks for the three missing body bytes too, 44 in all, so the read runs on into the close
      // or the time-out and returns the 41 that came.
      EXPECT_EQ(ReadBytes(*stream, static_cast<int64_t>(expected_second.size()) + 3),
                expected_second);
    }
    // False says the response is not whole; the reason recorded then depends on how reading
    // stopped.
    stream->FinishExchange(false);
    // The third exchange is still open here. Destroying the stream first shows that even this does
    // not call End for it.
    stream.reset();

    const std::vector<Captured> captured = tap.captured();
    ASSERT_EQ(captured.size(), 3u) << "each request that went out is begun";
    EXPECT_EQ(captured[0].uri, "http://h/1");
    EXPECT_EQ(captured[0].peer, "127.0.0.1");
    EXPECT_EQ(captured[0].request, RequestFor("/1"));
    EXPECT_EQ(captured[0].response, kFirst);
    EXPECT_EQ(captured[0].cut, CaptureCut::kNone);
    EXPECT_EQ(captured[1].request, RequestFor("/2"));
    EXPECT_EQ(captured[1].response, expected_second);
    EXPECT_EQ(captured[1].cut, c.second_cut);
    EXPECT_EQ(captured[2].request, RequestFor("/3"));
    EXPECT_EQ(captured[2].response, "");
    EXPECT_EQ(captured[2].cut, std::nullopt) << "an exchange that got no answer is not kept";
  }
}

// An HTTP/1.0 page runs to the host's close: read to its end it is whole;
// closed by the reader before that, it was cut at a bound.
TEST(ExchangeTap, APageThatEndsAtTheClose) {
  static const struct {
    const char* name;
    bool read_to_end;
    CaptureCut cut;
  } cases[] = {
      {"read to the close", true, CaptureCut::kNone},
      {"closed by the reader after its head", false, CaptureCut::kLength},
  };
  const std::string page = "HTTP/1.0 200 OK\r\n\r\n<html>index</html>\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTap tap;
    ScriptedHost host(0);
    host.Serve([&page, &c](HostConnection& connection) {
      if (!connection.ReadRequest()) return;
      // The host closes only when the reader is to see the end; otherwise an early close could be
      // mistaken for the reader's own.
      if (c.read_to_end) {
        connection.SendThenFin(page);
      } else {
        connection.Send(page);
        connection.WaitForPeerClose(30s);
      }
    });
    std::shared_ptr<TcpSocket> socket = CreateTcpSocket();
    ASSERT_TRUE(socket && Connect(*socket, kLoopback, host.port()));
    auto stream = std::make_unique<SocketStream>(socket, true);
    // The empty last line ends the request head. LinesSize has to agree with what WriteLines
    // sends, line ends included: 16 + 9 + 2 = 27 bytes.
    const Text request[] = {u"GET / HTTP/1.0", u"Host: h", u""};
    stream->OpenExchange("http://h/", LinesSize(request), /*ends_at_close=*/true);
    ASSERT_TRUE(WriteLines(*stream, request));
    // The status line and the empty line take 17 + 2 = 19 bytes, so this stops right where the
    // body begins.
    ASSERT_EQ(ReadBytes(*stream, 19), page.substr(0, 19));
    // The lines are thrown away, yet the tap must still get them with their line ends, since the
    // whole page is compared below.
    if (c.read_to_end) {
      while (!stream->Eof()) ReadLine(*stream);
    }
    // FinishExchange is not called in this test, so the cut has to be settled from whether the end
    // of the stream was seen before closing.
    stream->Close();
    stream.reset();
    const std::vector<Captured> captured = tap.captured();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].request, "GET / HTTP/1.0\r\nHost: h\r\n\r\n");
    EXPECT_EQ(captured[0].response, c.read_to_end ? page : page.substr(0, 19));
    EXPECT_EQ(captured[0].cut, c.cut);
  }
}

// Without a tap, opening and finishing exchanges does nothing.
TEST(ExchangeTap, NothingIsCapturedWithoutATap) {
  // Also checks that the taps of earlier tests took themselves out again.
  ASSERT_EQ(exchangeTap, nullptr);
  ScriptedHost host(0);
  host.Serve([](HostConnection& connection) {
    if (connection.ReadRequest()) connection.SendThenFin(kFirst);
  });
  std::shared_ptr<TcpSocket> socket = CreateTcpSocket();
  ASSERT_TRUE(socket && Connect(*socket, kLoopback, host.port()));
  SocketStream stream(socket, true);
  const std::string request = RequestFor("/1");
  stream.OpenExchange("http://h/1", request.size());
  stream.Write(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  EXPECT_EQ(ReadBytes(stream, static_cast<int64_t>(kFirst.size())), kFirst);
  // With no tap there is no capture to hand back, so the result tests false, while writing and
  // reading went on as usual.
  EXPECT_FALSE(stream.FinishExchange(true));
}
