#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// A tap on the program's HTTP exchanges: every request as sent and every
// response as read off the connection, framing and all, one exchange at a
// time. The socket streams feed it (net/socket_stream.h); what it makes of
// the bytes is the installer's business. It knows bytes and where an
// exchange begins and ends, nothing of any file format.

// Where the installer put a captured exchange: a file's name and the byte
// offset inside it of what holds the response.
struct CaptureLocation {
  std::string file;
  uint64_t offset = 0;
};

// How a captured response ended, when it did not end where its framing says.
enum class CaptureCut {
  kNone,        // read whole
  kLength,      // the program stopped reading it
  kTime,        // the host went silent past the receive time-out
  kDisconnect,  // the host closed or reset the connection first
};

// A response that repeats an earlier capture's content: its body is not kept.
struct CaptureRevisit {
  enum class Kind {
    kNotModified,  // the host answered a conditional request with 304
    kSamePayload,  // the host sent the bytes the archive already holds
  };
  Kind kind = Kind::kNotModified;
  std::string earlier_uri;   // the address the earlier content came from; may be empty
  std::string earlier_date;  // when it was fetched (RFC 3339); may be empty
};

// One exchange as the installer holds it. Used by one thread at a time.
// Destroyed without End, it leaves nothing.
class Capture {
 public:
  virtual ~Capture() = default;
  // Response bytes in the order they were read.
  virtual void Received(std::span<const uint8_t> bytes) = 0;
  // Keeps the exchange; none when it could not be kept.
  virtual std::optional<CaptureLocation> End(CaptureCut cut, const CaptureRevisit* revisit) = 0;
};

// What the run installs to capture exchanges. Begin is called from any thread.
class ExchangeTap {
 public:
  virtual ~ExchangeTap() = default;
  // target_uri: "http://HOST" and the target as requested; peer: the host's
  // dotted IPv4 address; request: the bytes sent; sent: when they went.
  virtual std::unique_ptr<Capture> Begin(std::string_view target_uri, std::string_view peer,
                                         std::string request,
                                         std::chrono::system_clock::time_point sent) = 0;
};

// The tap in use; none (the default) captures nothing. Set by the main thread
// before the run's first connection and cleared after its last has ended.
extern ExchangeTap* exchangeTap;

// An exchange whose response has been read as far as it will be, not yet
// kept. End keeps it once; destroyed without End, it is kept as it is.
class FinishedExchange {
 public:
  FinishedExchange() = default;
  FinishedExchange(std::unique_ptr<Capture> capture, CaptureCut cut)
      : capture_(std::move(capture)), cut_(cut) {}
  FinishedExchange(FinishedExchange&&) = default;
  FinishedExchange& operator=(FinishedExchange&& other) noexcept {
    if (this != &other) {
      End();
      capture_ = std::move(other.capture_);
      cut_ = other.cut_;
    }
    return *this;
  }
  ~FinishedExchange() { End(); }

  // True when there is an exchange to keep (a tap is installed and the
  // request went out).
  explicit operator bool() const { return capture_ != nullptr; }
  CaptureCut cut() const { return cut_; }
  // Keeps the exchange, as a revisit when one is given; none when there was
  // nothing to keep or it could not be kept.
  std::optional<CaptureLocation> End(const CaptureRevisit* revisit = nullptr) {
    if (!capture_) return std::nullopt;
    std::unique_ptr<Capture> capture = std::move(capture_);
    return capture->End(cut_, revisit);
  }

 private:
  std::unique_ptr<Capture> capture_;
  CaptureCut cut_ = CaptureCut::kNone;
};
