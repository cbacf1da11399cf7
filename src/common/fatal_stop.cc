#include "common/fatal_stop.h"

#include <cerrno>
#include <unistd.h>

void FatalStop(const Text& message) {
  const std::string bytes = TextToBytes(message);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // _exit ends every thread of the process without running destructors or
  // waiting for anything.
  ::_exit(-1);
}
