#include "common/console.h"

#include <cerrno>
#include <unistd.h>

#include "common/fatal_stop.h"

std::mutex printLock;

namespace {

// Writes all bytes to standard output; false when the write fails.
bool WriteStdout(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void PrintLine(const Text& text) {
  // One write per line: standard output is never left holding part of a line.
  std::string bytes = ToUtf8(text);
  bytes += "\r\n";
  if (!WriteStdout(bytes)) FatalStop(u"Error writing to stream");
}

void LogLine(const Text& text) {
  std::lock_guard<std::mutex> lock(printLock);
  PrintLine(text);
}

void ExitPrompt() {
  if (!WriteStdout("Press Return/Enter to exit...")) FatalStop(u"Error writing to stream");
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FatalStop(u"Error reading from stream");
    if (c == '\n') return;
  }
}
