/*
 * Lends one slot a stream to the archive host, reusing the kept connection or dialling anew.
 */
#include "archive/source_connection.h"

#include "common/settings.h"

SocketStream* SourceConnection::Open() {
  // Quiet dereferences socket_, so the stream checks must come first.
  reused_ = stream_ && stream_->socket() &&
            std::chrono::steady_clock::now() - idle_since_ <= transportTimeouts.reuse_idle &&
            Quiet(*socket_);
  return reused_ ? stream_.get() : Reopen();
}

SocketStream* SourceConnection::Reopen() {
  Close();
  std::shared_ptr<TcpSocket> socket = CreateTcpSocket();
  if (!socket || !Connect(*socket, HostAddress(ArchiveHost()), kArchivePort)) return nullptr;
  SetIoTimeout(*socket, transportTimeouts.receive);
  // Stored only after Connect succeeds: a failure leaves both members empty, and the next Open
  // dials again.
  socket_ = std::move(socket);
  stream_ = std::make_unique<SocketStream>(socket_, true);
  idle_since_ = std::chrono::steady_clock::now();
  return stream_.get();
}

void SourceConnection::Keep() { idle_since_ = std::chrono::steady_clock::now(); }

void SourceConnection::Close() {
  stream_.reset();
  socket_.reset();
  reused_ = false;
}
