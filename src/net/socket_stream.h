#pragma once

#include <memory>

#include "net/byte_stream.h"
#include "net/socket.h"

// The ByteStream over a TcpSocket. With auto-close (every stream the program
// makes) the stream owns its socket: closing the stream, or Eof finding the
// connection gone, closes the socket. Destruction closes the stream.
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

  // None once the stream has been closed.
  TcpSocket* socket() const { return socket_.get(); }

 private:
  std::shared_ptr<TcpSocket> socket_;
  bool auto_close_;
};
