#pragma once

#include <deque>
#include <memory>
#include <string>

#include "net/byte_stream.h"
#include "net/exchange_tap.h"
#include "net/socket.h"

// The ByteStream over a TcpSocket. With auto-close (every stream the program
// makes) the stream owns its socket: closing the stream, or Eof finding the
// connection gone, closes the socket. Destruction closes the stream.
//
// With a tap installed (net/exchange_tap.h), the stream feeds it the
// exchanges its owner opens: the request bytes written and the response
// bytes consumed. Responses come in the order their requests went, so the
// bytes consumed go to the oldest exchange not yet finished. Exchanges left
// open when the stream is destroyed are kept as they are: one that got no
// response byte is dropped.
class SocketStream : public ByteStream {
 public:
  SocketStream(std::shared_ptr<TcpSocket> socket, bool auto_close);
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // True when the stream has no socket or its connection is gone with every
  // received byte read; never waits.
  bool Eof() override;
  void Close() override;
  size_t Write(const uint8_t* bytes, size_t count) override;
  std::span<const uint8_t> Fill() override;
  void Consume(size_t count) override;

  // Opens an exchange for target_uri ("http://HOST/PATH"): the next
  // request_size bytes written are its request. With ends_at_close, a
  // response that runs to the host's orderly close is whole (an HTTP/1.0
  // page); otherwise only FinishExchange says it is. Nothing without a tap.
  void OpenExchange(std::string_view target_uri, size_t request_size,
                    bool ends_at_close = false);
  // Finishes the oldest open exchange: its response was read whole, or, when
  // not, cut short as the connection tells (time, disconnect, or length when
  // the connection is still there). Empty without one.
  FinishedExchange FinishExchange(bool whole);

  // None once the stream has been closed.
  TcpSocket* socket() const { return socket_.get(); }

 private:
  struct Exchange {
    std::string target_uri;
    size_t request_size = 0;
    std::string request;               // the bytes written so far
    std::unique_ptr<Capture> capture;  // begun once the request went out
    bool ends_at_close = false;
    bool received = false;             // some response byte was consumed
  };
  // Begins the exchange's capture with what of its request went out.
  void Begin(Exchange& exchange);
  // How a response not read whole ended, as the connection tells now.
  CaptureCut Cut() const;

  std::shared_ptr<TcpSocket> socket_;
  bool auto_close_;
  std::deque<Exchange> exchanges_;  // open, oldest first
  std::string peer_;                // the host's dotted address, for the tap
  CaptureCut closed_cut_ = CaptureCut::kLength;  // Cut() when the stream closed
  bool closed_in_order_ = false;  // the host's orderly close had been met then
};

// The count of bytes WriteLines writes for the lines.
size_t LinesSize(std::span<const Text> lines);
