/*
 * Finds the highest entry number by reading the archive's index page and then the category pages
 * it links to. FindLatestEntry cuts the query out of each category link it finds, has
 * FindLatestInCategory read that page while the index is still open, and keeps the largest answer.
 */
#include "run/discovery.h"

#include "common/console.h"
#include "common/settings.h"
#include "net/page_fetch.h"

namespace {

const Text kIndexPath = u"/codearcs/codearcs.php";
const Text kCategoryLinkMarker = u"<a href=\"codearcs.php?cat=";
const Text kCategoryLinkEnd = u"\"";
const Text kEntryLinkMarker = u"<a href=codearcs.php?code=";
const Text kEntryLinkEnd = u">";
constexpr int kMarkerLength = 26;
// Where the category query ("?cat=...") starts inside the category marker.
constexpr int kQueryOffset = 21;

}  // namespace

int32_t FindLatestEntry() {
  LogLine(u"");
  LogLine(u"Finding latest Code Archives entry from category pages...");
  LogLine(u"");
  int32_t best = 0;
  auto index = OpenPageStream(u"http::" + ArchiveHost() + kIndexPath);
  if (!index) return 0;
  do {
    Text line = ReadLine(*index);
    int p = 1;
    while ((p = Find(line, kCategoryLinkMarker, p + 1)) != 0) {
      int q = Find(line, kCategoryLinkEnd, p + kMarkerLength);
      // Positions count from 1, and 0 means no match. A marker at 10 and a closing quote at 37
      // give Mid(line, 31, 6), such as "?cat=5".
      Text query = Mid(line, p + kQueryOffset, q - p - kQueryOffset);
      int32_t latest = FindLatestInCategory(kIndexPath + query);
      if (latest > best) best = latest;
    }
  } while (!index->Eof());
  index->Close();
  return best;
}

int32_t FindLatestInCategory(const Text& category_path) {
  LogLine(u"\tChecking http://" + ArchiveHost() + category_path);
  int32_t result = 0;
  auto page = OpenPageStream(u"http::" + ArchiveHost() + category_path);
  if (!page) return 0;
  do {
    Text line = ReadLine(*page);
    int p = Find(line, kEntryLinkMarker, 1);
    if (p != 0) {
      int s = p + kMarkerLength;
      int q = Find(line, kEntryLinkEnd, s);
      // Each matching line overwrites the result, so a later line wins even when its number is
      // smaller.
      result = ParseInt(Mid(line, s, q - s));
    }
  } while (!page->Eof());
  page->Close();
  return result;
}
