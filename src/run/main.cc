#include <climits>
#include <csignal>
#include <string>
#include <unistd.h>

#include "run/run.h"

namespace {

// Makes the directory of the running executable the current directory: the
// archive lives beside the program, wherever it was started from.
void EnterProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  std::string dir(path, static_cast<size_t>(n));
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return;
  dir.resize(slash == 0 ? 1 : slash);
  if (::chdir(dir.c_str()) != 0) return;
}

}  // namespace

int main() {
  // A closed peer or console must show as a failed write, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  EnterProgramDirectory();
  return Run();
}
