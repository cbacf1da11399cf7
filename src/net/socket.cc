#include "net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Large enough that a typical page or source file arrives in a few receives.
constexpr size_t kReadAheadBytes = 64 * 1024;

// The name as the resolver takes it; none when a NUL would cut it short.
std::optional<std::string> ResolverName(const Text& name) {
  std::string bytes = TextToBytes(name);
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

sockaddr_in SocketAddress(Address address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

// Waits for a non-blocking connect to finish; true when it succeeded.
bool FinishConnect(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

timeval ToTimeval(std::chrono::milliseconds timeout) {
  const auto ms = std::max<int64_t>(timeout.count(), 1);
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

}  // namespace

Timeouts transportTimeouts;

namespace {

// The resolver's answer, asked afresh.
Address LookUpAddress(const Text& name) {
  std::optional<std::string> host = ResolverName(name);
  if (!host) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host->c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return 0;
  Address address = 0;
  if (list->ai_family == AF_INET && list->ai_addrlen >= sizeof(sockaddr_in)) {
    address = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
  }
  ::freeaddrinfo(list);
  return address;
}

}  // namespace

Address HostAddress(const Text& name) {
  // The last address found is kept this long, so that downloads started
  // together do not each read the resolver's files again. A failed lookup is
  // never kept.
  constexpr auto kKeepAddress = std::chrono::milliseconds(200);
  struct Answer {
    Text name;
    Address address = 0;
    std::chrono::steady_clock::time_point found;
  };
  static std::mutex answer_lock;
  static Answer answer;  // protected by answer_lock

  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(answer_lock);
    if (answer.address != 0 && answer.name == name && now - answer.found < kKeepAddress) {
      return answer.address;
    }
  }
  const Address address = LookUpAddress(name);  // not under the lock: it may wait on the network
  if (address != 0) {
    std::lock_guard<std::mutex> guard(answer_lock);
    answer = Answer{name, address, now};
  }
  return address;
}

Text AddressHostName(Address address) {
  sockaddr_in sa = SocketAddress(address, 0);
  char name[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name, sizeof name,
                    nullptr, 0, NI_NAMEREQD) != 0) {
    return Text();
  }
  return BytesToText(name);
}

TcpSocket::TcpSocket(int fd) : fd_(fd) {}

TcpSocket::~TcpSocket() { Close(*this); }

std::shared_ptr<TcpSocket> CreateTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_shared<TcpSocket>(fd);
}

bool Connect(TcpSocket& socket, Address address, uint16_t port) {
  // Address 0 would reach the local host on Linux; it stands for no address.
  if (!socket.is_open() || address == 0) return false;
  const int fd = socket.handle();
  sockaddr_in sa = SocketAddress(address, port);
  // A blocking connect gives up after the send time-out (EINPROGRESS then);
  // one interrupted by a signal goes on in the background and is waited for.
  const timeval tv = ToTimeval(transportTimeouts.connect);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  return errno == EINTR && FinishConnect(fd, static_cast<int>(transportTimeouts.connect.count()));
}

void SetIoTimeout(TcpSocket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return;
  const timeval tv = ToTimeval(timeout);
  ::setsockopt(socket.handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool Connected(TcpSocket& socket) {
  if (!socket.is_open()) return false;
  if (socket.begin_ < socket.end_) return true;
  pollfd p{socket.fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  int pending = 0;
  if (::ioctl(socket.fd_, FIONREAD, &pending) == 0 && pending > 0) return true;
  // Readable with nothing to read: the peer closed or reset the connection.
  char probe;
  if (::recv(socket.fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
      errno != EWOULDBLOCK && errno != EINTR) {
    socket.receive_failed_ = true;
  } else {
    socket.peer_closed_ = true;
  }
  Close(socket);
  return false;
}

bool Quiet(TcpSocket& socket) {
  if (!socket.is_open() || socket.begin_ < socket.end_) return false;
  pollfd p{socket.fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) return true;
  Connected(socket);  // closes the socket when the peer has gone
  return false;
}

void Close(TcpSocket& socket) {
  if (socket.fd_ < 0) return;
  ::close(socket.fd_);
  socket.fd_ = -1;
  socket.begin_ = socket.end_ = 0;
}

size_t Send(TcpSocket& socket, const uint8_t* bytes, size_t count) {
  size_t sent = 0;
  while (socket.is_open() && sent < count) {
    ssize_t n = ::send(socket.handle(), bytes + sent, count - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

std::span<const uint8_t> FillBuffer(TcpSocket& socket) {
  if (socket.begin_ < socket.end_) {
    return {socket.buffer_.get() + socket.begin_, socket.end_ - socket.begin_};
  }
  if (!socket.is_open()) return {};
  if (!socket.buffer_) socket.buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kReadAheadBytes);
  ssize_t n;
  do {
    n = ::recv(socket.fd_, socket.buffer_.get(), kReadAheadBytes, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n < 0) {
      socket.receive_failed_ = true;
      // A receive time-out: nothing more is waited for on this connection.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        socket.receive_timed_out_ = true;
        Close(socket);
      }
    } else {
      socket.peer_closed_ = true;
    }
    return {};
  }
  socket.begin_ = 0;
  socket.end_ = static_cast<size_t>(n);
  return {socket.buffer_.get(), socket.end_};
}

void ConsumeBuffer(TcpSocket& socket, size_t count) {
  socket.begin_ += std::min(count, socket.end_ - socket.begin_);
  if (socket.begin_ == socket.end_) socket.begin_ = socket.end_ = 0;
}

size_t Recv(TcpSocket& socket, uint8_t* buffer, size_t count) {
  std::span<const uint8_t> ready = FillBuffer(socket);
  size_t n = std::min(count, ready.size());
  if (n > 0) std::memcpy(buffer, ready.data(), n);
  ConsumeBuffer(socket, n);
  return n;
}
