/*
 * Carries reads and writes over a TCP socket and, when a tap is installed, copies the traffic into
 * captures, one per request. OpenExchange queues an entry, Write fills in its request, Consume
 * passes response bytes to the oldest entry, and FinishExchange or the destructor ends the
 * capture. The queue's order ties responses to requests, so an exchange must be opened before its
 * bytes are written and finished before the next response is consumed. Close saves how the
 * connection ended, since the socket is gone afterwards.
 */
#include "net/socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

ExchangeTap* exchangeTap = nullptr;

namespace {

// The dotted address of the socket's peer; empty when it has none.
std::string PeerAddress(const TcpSocket& socket) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // getpeername can report another address family; sockaddr_in describes IPv4 only, so any other
  // gives the empty text.
  if (!socket.is_open() ||
      ::getpeername(socket.handle(), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      sa.sin_family != AF_INET) {
    return std::string();
  }
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) ? text : std::string();
}

}  // namespace

SocketStream::SocketStream(std::shared_ptr<TcpSocket> socket, bool auto_close)
    : socket_(std::move(socket)), auto_close_(auto_close) {}

SocketStream::~SocketStream() {
  Close();
  for (Exchange& exchange : exchanges_) {
    if (!exchange.capture || !exchange.received) continue;
    const CaptureCut cut =
        exchange.ends_at_close && closed_in_order_ ? CaptureCut::kNone : closed_cut_;
    exchange.capture->End(cut, nullptr);
  }
}

bool SocketStream::Eof() {
  if (!socket_) return true;
  if (Connected(*socket_)) return false;
  Close();
  return true;
}

void SocketStream::Close() {
  if (!socket_) return;
  // Both values must be read while the socket is still here; the null check above keeps a second
  // Close from overwriting them.
  closed_cut_ = Cut();
  closed_in_order_ = socket_->peer_closed() && !socket_->receive_failed();
  if (auto_close_) ::Close(*socket_);
  socket_.reset();
}

size_t SocketStream::Write(const uint8_t* bytes, size_t count) {
  const size_t sent = socket_ ? Send(*socket_, bytes, count) : 0;
  // What went out belongs to the exchanges waiting for their requests, in order.
  size_t given = 0;
  for (Exchange& exchange : exchanges_) {
    if (given == sent) break;
    if (exchange.capture || exchange.request.size() == exchange.request_size) continue;
    // With requests of 100 and 80 bytes open, a send of 150 gives 100 to the first, whose capture
    // begins, and 50 to the second, which waits for 30 more.
    const size_t n = std::min(sent - given, exchange.request_size - exchange.request.size());
    exchange.request.append(reinterpret_cast<const char*>(bytes) + given, n);
    given += n;
    if (exchange.request.size() == exchange.request_size) Begin(exchange);
  }
  return sent;
}

std::span<const uint8_t> SocketStream::Fill() {
  return socket_ ? FillBuffer(*socket_) : std::span<const uint8_t>();
}

void SocketStream::Consume(size_t count) {
  if (!socket_) return;
  if (count > 0 && !exchanges_.empty()) {
    Exchange& exchange = exchanges_.front();
    if (!exchange.capture) Begin(exchange);
    // The bytes are held in the read-ahead buffer: this Fill does not wait.
    const std::span<const uint8_t> ready = FillBuffer(*socket_);
    // The tap gets the bytes before ConsumeBuffer gives them up; the min keeps first() within the
    // span.
    if (exchange.capture) exchange.capture->Received(ready.first(std::min(count, ready.size())));
    exchange.received = true;
  }
  ConsumeBuffer(*socket_, count);
}

void SocketStream::OpenExchange(std::string_view target_uri, size_t request_size,
                                bool ends_at_close) {
  if (exchangeTap == nullptr) return;
  if (peer_.empty() && socket_) peer_ = PeerAddress(*socket_);
  Exchange exchange;
  exchange.target_uri = target_uri;
  exchange.request_size = request_size;
  exchange.ends_at_close = ends_at_close;
  exchanges_.push_back(std::move(exchange));
}

FinishedExchange SocketStream::FinishExchange(bool whole) {
  if (exchanges_.empty()) return {};
  Exchange exchange = std::move(exchanges_.front());
  exchanges_.pop_front();
  if (!exchange.capture) Begin(exchange);
  const CaptureCut cut = whole ? CaptureCut::kNone : socket_ ? Cut() : closed_cut_;
  return FinishedExchange(std::move(exchange.capture), cut);
}

void SocketStream::Begin(Exchange& exchange) {
  // A request of which nothing went out is no exchange.
  if (exchange.request.empty() || exchangeTap == nullptr) return;
  exchange.capture = exchangeTap->Begin(exchange.target_uri, peer_, std::move(exchange.request),
                                        std::chrono::system_clock::now());
  // An empty request of size 0 counts as complete in Write, which then passes over it even if the
  // tap returned no capture.
  exchange.request.clear();
  exchange.request_size = 0;
}

CaptureCut SocketStream::Cut() const {
  if (!socket_) return closed_cut_;
  // Tested first, so a time-out wins over a failure flagged along with it.
  if (socket_->receive_timed_out()) return CaptureCut::kTime;
  if (socket_->receive_failed() || socket_->peer_closed() || !socket_->is_open()) {
    return CaptureCut::kDisconnect;
  }
  return CaptureCut::kLength;
}

size_t LinesSize(std::span<const Text> lines) {
  size_t size = 0;
  // An empty line still adds 2: lines of 14 and 0 characters give 18.
  for (const Text& line : lines) size += line.size() + 2;
  return size;
}
