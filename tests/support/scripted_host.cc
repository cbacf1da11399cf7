/*
 * Runs a loopback TCP listener whose accept loop gives each connection its own thread, where a
 * handler reads request heads and writes scripted bytes through a HostConnection. The connection
 * calls back into the host to record heads, pause and close its socket. One mutex guards the
 * host's flags, fd set, thread list and request log, and one condition variable wakes pauses and
 * the WaitFor calls. Shutdown depends on order: raise the flag and shut the sockets, end the
 * accept loop, then join the connection threads.
 */
#include "support/scripted_host.h"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <gtest/gtest.h>

namespace {

// How long Fin waits for the peer to close before closing anyway.
constexpr std::chrono::milliseconds kFinGrace{2000};

// The space-separated fields of a head's first line.
std::vector<std::string> RequestLineFields(const std::string& head) {
  // Fields are cut at single spaces, so two spaces in a row give an empty field between them. "GET
  // /a HTTP/1.1" is cut at 3 and 6 and yields three fields.
  std::string line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// The end of the first request head in bytes (just past its empty line), or 0.
size_t HeadEnd(std::string_view bytes) {
  size_t line_start = 0;
  // Takes one line per newline and stops at the first that is empty or a lone CR. In "GET /
  // HTTP/1.1\r\nHost: a\r\n\r\nX" the third line starts at 25 and its newline is at 26, so the
  // result is 27 and X stays behind.
  for (size_t nl = bytes.find('\n'); nl != std::string_view::npos;
       nl = bytes.find('\n', line_start)) {
    size_t length = nl - line_start;
    if (length == 0 || (length == 1 && bytes[line_start] == '\r')) return nl + 1;
    line_start = nl + 1;
  }
  return 0;
}

}  // namespace

bool AwaitPeerClose(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Only the close wakes this poll (POLLHUP and POLLERR always count).
    pollfd closed{fd, POLLRDHUP, 0};
    // The time left is worked out anew after each EINTR, so signals cannot stretch the wait, and
    // it is clamped at 0 because poll takes a negative timeout as no limit.
    int ready = poll(&closed, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

HostConnection::HostConnection(ScriptedHost& host, int fd) : host_(host), fd_(fd) {}

HostConnection::~HostConnection() {
  if (fd_ >= 0) CloseSocket();
}

std::optional<std::string> HostConnection::ReadRequest() {
  while (fd_ >= 0) {
    // Buffered bytes are searched before recv, so a head that came in together with the previous
    // one is returned without blocking.
    if (size_t end = HeadEnd(pending_)) {
      std::string head = pending_.substr(0, end);
      pending_.erase(0, end);
      // Recorded before the handler gets the head, so a test that has seen the reply also finds
      // the request in requests().
      host_.Record(head);
      return head;
    }
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  return std::nullopt;
}

size_t HostConnection::PendingRequests() const {
  size_t count = 0;
  for (std::string_view rest = pending_; size_t end = HeadEnd(rest); rest.remove_prefix(end)) ++count;
  return count;
}

std::string HostConnection::RequestTarget(const std::string& head) {
  std::vector<std::string> fields = RequestLineFields(head);
  return fields.size() > 1 ? fields[1] : "";
}

std::string HostConnection::RequestVersion(const std::string& head) {
  std::vector<std::string> fields = RequestLineFields(head);
  return fields.size() > 2 ? fields[2] : "";
}

bool HostConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HostConnection::SendSlowly(std::string_view bytes, int bytes_per_write,
                                std::chrono::milliseconds pause) {
  // At least 1, since a step of 0 would not advance. Ten bytes at 4 per write go out as 4, 4 and
  // 2, with two pauses.
  size_t step = bytes_per_write > 1 ? static_cast<size_t>(bytes_per_write) : 1;
  for (size_t at = 0; at < bytes.size(); at += step) {
    if (at > 0) {
      Pause(pause);
      std::lock_guard lock(host_.mutex_);
      if (host_.stopping_) return false;
    }
    if (!Send(bytes.substr(at, step))) return false;
  }
  return true;
}

void HostConnection::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(host_.mutex_);
  host_.changed_.wait_for(lock, duration, [this] { return host_.stopping_; });
}

void HostConnection::Fin() {
  if (fd_ < 0) return;
  // Closing at once with unread input would make Linux send a reset, which can cost the peer a
  // reply it has not read yet; hence the half close and the drain first.
  shutdown(fd_, SHUT_WR);
  WaitForPeerClose(kFinGrace);
  CloseSocket();
}

bool HostConnection::SendThenFin(std::string_view bytes) {
  if (fd_ < 0) return false;
  // Corked, partial segments wait; the shutdown sends the last one with the FIN.
  int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  const bool sent = Send(bytes);
  Fin();
  return sent;
}

void HostConnection::ShutdownWrite() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void HostConnection::Reset() {
  if (fd_ < 0) return;
  // Linger on with a time of 0 makes close drop unsent data and send a RST.
  linger abort_on_close{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  CloseSocket();
}

bool HostConnection::WaitForPeerClose(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd_, POLLIN, 0};
    int ready = poll(&readable, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    char buffer[4096];
    // What is read here is dropped rather than added to pending_, so a later ReadRequest does not
    // see it. A receive error such as a reset counts as closed, like EOF.
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
  }
  return true;
}

// Goes through the host, which must take the fd out of open_fds_ as it closes it; the -1 then
// keeps the destructor and later calls off a number the system may reuse.
void HostConnection::CloseSocket() {
  host_.CloseConnection(fd_);
  fd_ = -1;
}

ScriptedHost::ScriptedHost(uint16_t port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The first failing call ends the chain and leaves port_ at 0, which keeps Serve from starting
  // the loop. For port 0, getsockname puts the port the system chose into address.
  if (listen_fd_ < 0 ||
      setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "scripted host cannot listen on 127.0.0.1:" << port << ": "
                  << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
}

ScriptedHost::~ScriptedHost() {
  {
    // Released before the joins below, because a finishing connection thread needs this mutex in
    // CloseConnection.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (wake_fds_[1] >= 0) {
    char wake = 0;
    (void)!write(wake_fds_[1], &wake, 1);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  // The accept loop has ended: nothing adds threads any more.
  for (std::thread& thread : connection_threads_) thread.join();
  for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void ScriptedHost::Serve(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  if (accept_thread_.joinable() || port_ == 0) return;
  try {
    accept_thread_ = std::thread(&ScriptedHost::AcceptLoop, this);
  } catch (const std::system_error& error) {
    ADD_FAILURE() << "scripted host cannot start its accept thread: " << error.what();
  }
}

void ScriptedHost::StopListening() {
  std::lock_guard lock(mutex_);
  if (!listening_ || listen_fd_ < 0) return;
  listening_ = false;
  // A listening socket shut down refuses connects at once and wakes the loop.
  shutdown(listen_fd_, SHUT_RDWR);
}

void ScriptedHost::AcceptLoop() {
  for (;;) {
    pollfd waiting[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    // An interrupted poll leaves both revents at 0 and so comes round again. The wake byte is not
    // read, and the pipe is tested first, so shutdown wins over waiting connections.
    if (poll(waiting, 2, -1) < 0 && errno != EINTR) return;
    if (waiting[1].revents != 0) return;
    if (waiting[0].revents == 0) continue;
    {
      std::lock_guard lock(mutex_);
      if (!listening_) return;
    }
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Tested again, as either flag may have changed while accept4 ran without the lock. The lock
    // is then held through the insert, so either the destructor finds the fd in open_fds_ or this
    // test sees stopping_.
    if (stopping_ || !listening_) {
      close(fd);
      return;
    }
    ++connections_;
    changed_.notify_all();
    open_fds_.insert(fd);
    try {
      // The handler is copied into the thread, so a later Serve does not affect this connection.
      // HostConnection's destructor closes the fd if the handler did not.
      connection_threads_.emplace_back([this, fd, handler = handler_] {
        HostConnection connection(*this, fd);
        if (handler) handler(connection);
      });
    } catch (const std::system_error& error) {
      ADD_FAILURE() << "scripted host cannot start a connection thread: " << error.what();
      open_fds_.erase(fd);
      close(fd);
    }
  }
}

void ScriptedHost::CloseConnection(int fd) {
  // Closed under the lock, so that the destructor never shuts down a reused fd.
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  close(fd);
}

void ScriptedHost::Record(const std::string& head) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }
  changed_.notify_all();
}

std::vector<std::string> ScriptedHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedHost::targets() const {
  std::vector<std::string> targets;
  for (const std::string& head : requests()) {
    targets.push_back(HostConnection::RequestTarget(head));
  }
  return targets;
}

int ScriptedHost::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool ScriptedHost::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping too, so connections made before the call count.
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

bool ScriptedHost::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool ScriptedHost::WaitForTarget(const std::string& target, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(requests_.begin(), requests_.end(), [&](const std::string& head) {
      return HostConnection::RequestTarget(head) == target;
    });
  });
}
