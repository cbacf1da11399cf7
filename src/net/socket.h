#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/text.h"

// An IPv4 address: a.b.c.d is a*2^24 + b*2^16 + c*2^8 + d; 0 is no address.
using Address = uint32_t;

// First IPv4 address of the name; 0 when there is none. Safe on any thread.
// A successful answer is reused for the same name for 0.2 s; a failed lookup
// is asked again every time.
Address HostAddress(const Text& name);
// Name from a reverse lookup of the address; empty when there is none.
Text AddressHostName(Address address);

// One IPv4 TCP socket. It owns its descriptor and closes it on Close() or
// destruction. Bytes are read ahead into a buffer of the socket's own, and
// everything that asks whether bytes remain (Connected, Eof) counts them.
// Used by one thread at a time.
class TcpSocket {
 public:
  explicit TcpSocket(int fd);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int handle() const { return fd_; }
  // True once a receive failed (reset, error, or a receive time-out) rather
  // than meeting the peer's orderly close.
  bool receive_failed() const { return receive_failed_; }
  // True once a receive waited longer than the receive time-out.
  bool receive_timed_out() const { return receive_timed_out_; }
  // True once the peer's orderly close was met.
  bool peer_closed() const { return peer_closed_; }

 private:
  friend void Close(TcpSocket& socket);
  friend bool Connected(TcpSocket& socket);
  friend bool Quiet(TcpSocket& socket);
  friend std::span<const uint8_t> FillBuffer(TcpSocket& socket);
  friend void ConsumeBuffer(TcpSocket& socket, size_t count);
  friend size_t Recv(TcpSocket& socket, uint8_t* buffer, size_t count);

  int fd_;
  bool receive_failed_ = false;
  bool receive_timed_out_ = false;
  bool peer_closed_ = false;
  std::unique_ptr<uint8_t[]> buffer_;  // read-ahead bytes are [begin_, end_)
  size_t begin_ = 0;
  size_t end_ = 0;
};

// How long the program's connections wait on the host. Read by every thread
// that connects: change it only while no connection is being made.
struct Timeouts {
  std::chrono::milliseconds connect{30'000};       // every connect
  std::chrono::milliseconds receive{120'000};      // the session and the downloads
  std::chrono::milliseconds page_receive{30'000};  // index and category pages
  // A download connection kept open between downloads is used again only when
  // it has been idle no longer than this; hosts close idle ones after a few
  // seconds (5 s is common), and a request racing that close is wasted.
  std::chrono::milliseconds reuse_idle{4'000};
};
extern Timeouts transportTimeouts;

// A new, open, unconnected socket; none when the system refuses.
std::shared_ptr<TcpSocket> CreateTcpSocket();
// Connects and waits for the outcome, at most transportTimeouts.connect (the
// socket's send time-out is left at that until SetIoTimeout changes it).
// Address 0 never connects.
bool Connect(TcpSocket& socket, Address address, uint16_t port);
// Makes a receive or send that waits longer than this end the connection as a
// failure (a receive time-out closes the socket).
void SetIoTimeout(TcpSocket& socket, std::chrono::milliseconds timeout);
// True while the connection is there or read-ahead bytes remain; never waits.
// Finding the peer gone closes the socket.
bool Connected(TcpSocket& socket);
// True while the connection is there and nothing has arrived on it that is
// not read yet: no bytes and no close. Never waits; finding the peer gone
// closes the socket, as Connected does.
bool Quiet(TcpSocket& socket);
void Close(TcpSocket& socket);
// Sends every byte (one send call unless the kernel takes fewer); the count
// sent, 0 on failure. Never raises SIGPIPE.
size_t Send(TcpSocket& socket, const uint8_t* bytes, size_t count);
// Up to count bytes, from the read-ahead buffer first; 0 at the connection's
// end or on failure.
size_t Recv(TcpSocket& socket, uint8_t* buffer, size_t count);
// The read-ahead bytes, after one blocking receive when there are none;
// empty at the connection's end or on failure.
std::span<const uint8_t> FillBuffer(TcpSocket& socket);
// Drops count bytes (at most what FillBuffer showed) from the front.
void ConsumeBuffer(TcpSocket& socket, size_t count);
