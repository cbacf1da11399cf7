// Latest-entry discovery over pages the input gives, against a model of the
// link rules written on the reference text operations. The page fetch is
// replaced: each page opened, the index first, reads the input's next page.
//
// Input: one byte that chooses the receive sizes, then the index page body
// and the body of each category page in the order they are opened, separated
// by "@@PAGE@@". A category opened after the last page cannot be opened.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "fuzz_support.h"
#include "net/page_fetch.h"
#include "reference.h"
#include "run/discovery.h"

namespace {

const std::string kPageBreak = "@@PAGE@@";
const Text kIndexPath = u"/codearcs/codearcs.php";
const Text kCategoryMarker = u"<a href=\"codearcs.php?cat=";
const Text kEntryMarker = u"<a href=codearcs.php?code=";

std::vector<std::string_view> pages;
size_t next_page = 0;
uint8_t receive_mode = 0;
std::vector<Text> opened;  // every URL asked for, in order

// The number a category page yields: the last line with an entry link decides.
int32_t CategoryModel(std::string_view page) {
  int32_t result = 0;
  for (const Text& line : ref::StreamLines(page)) {
    const int64_t p = ref::IndexOf(line, kEntryMarker, 0);
    if (p < 0) continue;
    const int64_t s = p + 26;
    const int64_t q = ref::IndexOf(line, u">", s);
    result = ref::ParseInt(ref::Slice(line, s, q < 0 ? static_cast<int64_t>(line.size()) : q));
  }
  return result;
}

struct Expected {
  int32_t best = 0;
  std::vector<Text> urls;
  std::string console;
};

Expected DiscoveryModel() {
  Expected e;
  const Text site = u"http::" + ArchiveHost();
  e.console = "\r\nFinding latest Code Archives entry from category pages...\r\n\r\n";
  e.urls.push_back(site + kIndexPath);
  size_t page = 1;
  for (const Text& line : ref::StreamLines(pages[0])) {
    // Every category link that does not start the line, left to right.
    for (int64_t p = ref::IndexOf(line, kCategoryMarker, 1); p >= 0;
         p = ref::IndexOf(line, kCategoryMarker, p + 1)) {
      const int64_t q = ref::IndexOf(line, u"\"", p + 26);
      const Text path = kIndexPath + ref::Slice(line, p + 21, q < 0 ? static_cast<int64_t>(line.size()) : q);
      e.console += ref::ToUtf8(u"\tChecking http://" + ArchiveHost() + path) + "\r\n";
      e.urls.push_back(site + path);
      if (page < pages.size()) {
        e.best = std::max(e.best, CategoryModel(pages[page]));
        ++page;
      }
    }
  }
  return e;
}

std::vector<std::string_view> SplitPages(std::string_view bytes) {
  std::vector<std::string_view> split;
  for (size_t at; (at = bytes.find(kPageBreak)) != std::string_view::npos;) {
    split.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + kPageBreak.size());
  }
  split.push_back(bytes);
  return split;
}

}  // namespace

// Stands in for the page fetch: the input's next page, positioned at its body.
std::unique_ptr<SocketStream> OpenPageStream(const Text& url) {
  opened.push_back(url);
  if (next_page >= pages.size()) return nullptr;
  std::shared_ptr<TcpSocket> socket = FedSocket(pages[next_page++], receive_mode);
  if (!socket) return nullptr;
  return std::make_unique<SocketStream>(socket, true);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CaptureConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  receive_mode = data[0];
  pages = SplitPages(input.substr(1));
  next_page = 0;
  opened.clear();
  TakeConsole();

  const int32_t best = FindLatestEntry();
  const std::string console = TakeConsole();
  const Expected expected = DiscoveryModel();
  if (best != expected.best) {
    Fail("FindLatestEntry gave " + std::to_string(best) + ", the model " +
             std::to_string(expected.best), input);
  }
  if (opened != expected.urls) Fail("pages opened differ from the model", input);
  if (console != expected.console) Fail("console differs from the model:\n" + console, input);
  return 0;
}
