#include "net/socket_stream.h"

SocketStream::SocketStream(std::shared_ptr<TcpSocket> socket, bool auto_close)
    : socket_(std::move(socket)), auto_close_(auto_close) {}

SocketStream::~SocketStream() { Close(); }

bool SocketStream::Eof() {
  if (!socket_) return true;
  if (Connected(*socket_)) return false;
  Close();
  return true;
}

void SocketStream::Close() {
  if (!socket_) return;
  if (auto_close_) ::Close(*socket_);
  socket_.reset();
}

size_t SocketStream::Write(const uint8_t* bytes, size_t count) {
  return socket_ ? Send(*socket_, bytes, count) : 0;
}

std::span<const uint8_t> SocketStream::Fill() {
  return socket_ ? FillBuffer(*socket_) : std::span<const uint8_t>();
}

void SocketStream::Consume(size_t count) {
  if (socket_) ConsumeBuffer(*socket_, count);
}
