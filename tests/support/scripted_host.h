#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ScriptedHost;

// The name a reverse lookup gives 127.0.0.1 inside a test's network namespace:
// netns-run's hosts file names it first. Address 0 has no name there.
inline constexpr const char* kLoopbackName = "localhost";

// Waits until the peer's close (orderly or a reset) has reached the client
// socket fd, without reading from it; false when timeout passes first.
bool AwaitPeerClose(int fd, std::chrono::milliseconds timeout);

// One accepted connection, handed to a ScriptedHost handler on a thread of its
// own. Every operation is for that thread only. The connection owns its socket:
// Fin, Reset or the end of the handler closes it.
class HostConnection {
 public:
  HostConnection(ScriptedHost& host, int fd);
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // Reads one request head, through the empty line (CRLF or LF line ends), and
  // returns its raw bytes; the host records it. Bytes after the head are kept
  // for the next call. None when the peer closes (or resets) first.
  std::optional<std::string> ReadRequest();
  // How many whole request heads have arrived beyond those read: requests the
  // peer sent before the answers to earlier ones.
  size_t PendingRequests() const;

  // The target of a head's request line ("/a?b=1" of "GET /a?b=1 HTTP/1.1");
  // empty when the line has none.
  static std::string RequestTarget(const std::string& head);
  // The protocol of a head's request line ("HTTP/1.0"); empty when absent.
  static std::string RequestVersion(const std::string& head);

  // Sends all bytes; false when the peer is gone (never raises SIGPIPE).
  bool Send(std::string_view bytes);
  // Sends in writes of bytes_per_write bytes with a pause before each write
  // after the first. Stops early when the peer is gone or the host stops.
  bool SendSlowly(std::string_view bytes, int bytes_per_write,
                  std::chrono::milliseconds pause);
  // Sleeps; returns early when the host is being destroyed.
  void Pause(std::chrono::milliseconds duration);

  // Orderly close: shuts the write side (the peer reads EOF), then discards
  // input until the peer closes or a short grace ends, then closes.
  void Fin();
  // Sends bytes and then Fin, with the bytes held back until the close goes
  // out with their last segment: the peer never reads the last byte before the
  // close has arrived too. (A reply that ends exactly on a segment boundary, a
  // multiple of 32 KiB on loopback, loses that.) False when the peer is gone.
  bool SendThenFin(std::string_view bytes);
  // Shuts the write side only: the peer reads EOF after the bytes sent, and
  // this side can still read (ReadRequest, WaitForPeerClose).
  void ShutdownWrite();
  // Abortive close: the peer gets a RST (ECONNRESET) instead of an EOF.
  void Reset();
  // Discards input until the peer closes; true when it did within timeout.
  bool WaitForPeerClose(std::chrono::milliseconds timeout);

  bool closed() const { return fd_ < 0; }

 private:
  void CloseSocket();

  ScriptedHost& host_;
  int fd_;
  std::string pending_;  // bytes read past the last request head
};

// A TCP host on 127.0.0.1 for tests. Each accepted connection runs the handler
// on a thread of its own. The destructor stops accepting, shuts down the open
// connections (blocking reads and pauses return) and joins every thread.
class ScriptedHost {
 public:
  using Handler = std::function<void(HostConnection&)>;

  // Listens at once (SO_REUSEADDR); port 0 picks a free port. A failure to
  // listen is reported as a test failure and leaves port() 0.
  explicit ScriptedHost(uint16_t port = 80);
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  // Starts accepting with handler; a later call replaces the handler for
  // connections accepted from then on.
  void Serve(Handler handler);
  // Stops accepting for good: from its return on, a connect is refused.
  // Connections accepted before go on. Any thread, a handler's included.
  void StopListening();

  uint16_t port() const { return port_; }
  // Every request head read so far, in the order read, over all connections.
  std::vector<std::string> requests() const;
  // The request targets of requests(), in the same order.
  std::vector<std::string> targets() const;
  // The number of connections accepted so far.
  int connections() const;
  // Waits until at least count connections were accepted; false on timeout.
  bool WaitForConnections(int count, std::chrono::milliseconds timeout) const;
  // Waits until at least count request heads were read; false on timeout.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until a request for target has been read; false on timeout.
  bool WaitForTarget(const std::string& target, std::chrono::milliseconds timeout) const;

 private:
  friend class HostConnection;
  void AcceptLoop();
  void CloseConnection(int fd);
  void Record(const std::string& head);

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};  // a pipe that ends the accept loop
  uint16_t port_ = 0;
  std::thread accept_thread_;

  // Protected by mutex_.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool listening_ = true;
  Handler handler_;
  std::set<int> open_fds_;
  std::vector<std::thread> connection_threads_;
  std::vector<std::string> requests_;
  int connections_ = 0;
};
