// Times the archive scan plus the skip test of every entry number over an
// archive tree of a given size: skip_bench DIR COUNT [COUNT...]. For each count
// it fills DIR/COUNT with that many source files (not timed), then prints the
// best of three timed runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "run/skip_list.h"

namespace {

constexpr int kCategoriesPerLanguage = 40;

bool MakeDir(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Entry i goes to category i % 40 of Orvelan when odd, of Tessaric when even.
bool FillArchive(const std::string& root, int count) {
  if (!MakeDir(root)) return false;
  const char* languages[][2] = {{"Orvelan", "orv"}, {"Tessaric", "tsq"}};
  for (const auto& language : languages) {
    std::string dir = root + "/" + language[0];
    if (!MakeDir(dir)) return false;
    for (int c = 0; c < kCategoriesPerLanguage; ++c) {
      if (!MakeDir(dir + "/Category " + std::to_string(c))) return false;
    }
  }
  for (int i = 1; i <= count; ++i) {
    const auto& language = languages[i % 2];
    std::string path = root + "/" + language[0] + "/Category " +
                       std::to_string(i % kCategoriesPerLanguage) + "/" + std::to_string(i) +
                       " - Title of entry " + std::to_string(i) + "." + language[1];
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR COUNT [COUNT...]\n", argv[0]);
    return 2;
  }
  std::printf("%10s %10s %10s %10s %12s\n", "files", "scan s", "skip s", "total s", "us per file");
  for (int a = 2; a < argc; ++a) {
    int count = std::atoi(argv[a]);
    std::string root = std::string(argv[1]) + "/" + std::to_string(count);
    if (!FillArchive(root, count) || ::chdir(root.c_str()) != 0) {
      std::fprintf(stderr, "cannot build the archive tree under %s\n", root.c_str());
      return 1;
    }
    // Best of three runs over the same tree.
    double scan_time = 1e9, skip_time = 1e9;
    for (int run = 0; run < 3; ++run) {
      BuildSkipList();
      auto start = std::chrono::steady_clock::now();
      ScanArchiveDir(u"Orvelan");
      ScanArchiveDir(u"Tessaric");
      auto scanned = std::chrono::steady_clock::now();
      int skipped = 0;
      for (int i = 1; i <= count; ++i) skipped += TakeSkip(DecimalText(i)) ? 1 : 0;
      auto end = std::chrono::steady_clock::now();
      if (skipped != count) {
        std::fprintf(stderr, "only %d of %d entries were skipped\n", skipped, count);
        return 1;
      }
      if (Seconds(end - start) < scan_time + skip_time) {
        scan_time = Seconds(scanned - start);
        skip_time = Seconds(end - scanned);
      }
    }
    std::printf("%10d %10.3f %10.3f %10.3f %12.2f\n", count, scan_time, skip_time,
                scan_time + skip_time, (scan_time + skip_time) * 1e6 / count);
  }
  return 0;
}
