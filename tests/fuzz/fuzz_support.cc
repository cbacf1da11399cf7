#include "fuzz_support.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/fatal_stop.h"

namespace {

int console_fd = -1;

// Most pieces one input is sent in; what is left after them goes as one piece.
constexpr size_t kMostPieces = 4096;
// A receive takes at most this much (the transport's read-ahead), and a
// packet larger than a receive would lose its rest.
constexpr size_t kLargestPiece = 64 * 1024;

// Piece sizes of 1 to `mode`, varied by a small generator seeded with the mode.
size_t NextPieceSize(uint8_t mode, uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return 1 + (state >> 16) % mode;
}

}  // namespace

[[noreturn]] void FatalStop(const Text& message) { throw FatalStopped{TextToBytes(message)}; }

void CaptureConsole() {
  if (console_fd >= 0) return;
  console_fd = ::memfd_create("fuzz-console", 0);
  if (console_fd < 0 || ::dup2(console_fd, STDOUT_FILENO) < 0) {
    std::perror("fuzz: cannot capture standard output");
    std::abort();
  }
}

std::string TakeConsole() {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(console_fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  if (::ftruncate(console_fd, 0) != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
    std::perror("fuzz: cannot empty the console capture");
    std::abort();
  }
  return bytes;
}

std::shared_ptr<TcpSocket> FedSocket(std::string_view bytes, uint8_t mode) {
  // A sequenced-packet pair keeps the pieces apart: each receive gets one.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  const int peer = fds[1];
  const int room = 64 << 20;
  if (::setsockopt(peer, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
    ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  uint32_t state = mode;
  for (size_t pieces = 1; !bytes.empty(); ++pieces) {
    size_t size = mode == 0 || pieces == kMostPieces ? bytes.size() : NextPieceSize(mode, state);
    size = std::min({size, bytes.size(), kLargestPiece});
    if (::send(peer, bytes.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
      std::perror("fuzz: cannot queue the input on a socket pair");
      std::abort();
    }
    bytes.remove_prefix(size);
  }
  // Nothing was sent to the peer, so closing it gives an orderly end after
  // the queued pieces; what the program sends later fails quietly.
  ::close(peer);
  return std::make_shared<TcpSocket>(fds[0]);
}

void Fail(const std::string& what, std::string_view input) {
  std::string shown;
  for (unsigned char c : input.substr(0, 2000)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  std::fprintf(stderr, "\n*** %s\n*** input: \"%s\"\n", what.c_str(), shown.c_str());
  std::abort();
}
