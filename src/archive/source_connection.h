#pragma once

#include <chrono>
#include <memory>

#include "net/socket_stream.h"

// The connection over which one ring slot fetches its source files, used by
// that slot's thread alone. A connection that a download leaves open and
// clean is kept for the slot's next download; destruction closes it.
class SourceConnection {
 public:
  SourceConnection() = default;
  SourceConnection(const SourceConnection&) = delete;
  SourceConnection& operator=(const SourceConnection&) = delete;

  // The stream for the next download: the kept connection while it is quiet
  // (nothing arrived on it, the host's close included) and has been idle no
  // longer than transportTimeouts.reuse_idle; else a new connection to the
  // archive host. None when no connection can be made.
  SocketStream* Open();
  // Closes the connection and makes a new one, as Open does when nothing is
  // kept. None when no connection can be made.
  SocketStream* Reopen();
  // True when the connection that Open gave was kept from an earlier download.
  bool reused() const { return reused_; }
  // None while there is no connection.
  TcpSocket* socket() const { return socket_.get(); }

  // Keeps the connection for the next download; its idle time starts now.
  void Keep();
  void Close();

 private:
  std::shared_ptr<TcpSocket> socket_;
  std::unique_ptr<SocketStream> stream_;  // over socket_, with auto-close
  std::chrono::steady_clock::time_point idle_since_;
  bool reused_ = false;
};
