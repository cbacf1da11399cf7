/*
 * Checks what ChunkScan reports about a chunk, whatever the sizes of the pieces it was fed in.
 * ScanOf feeds a new scan to the end of the chunk, and only then is it asked, either through
 * EndsInCodeBlock or through Apply, which writes its findings into a PageFacts. The first two
 * tests run each case with every step in kSteps and expect the same answer each time. The last one
 * uses chunks at and beyond the text limit to see what is kept.
 */
#include "net/chunk_scan.h"

#include <string>

#include <gtest/gtest.h>

#include "support/archive_site.h"

namespace {

// The scan of a chunk whose bytes arrive `step` at a time.
ChunkScan ScanOf(const std::string& chunk, size_t step) {
  ChunkScan scan;
  // The last piece is shorter when the step does not divide the size. With a step of npos the
  // first piece is the whole chunk and the addition takes `at` past the end; an empty chunk is not
  // fed at all.
  for (size_t at = 0; at < chunk.size(); at += step) scan.Feed(std::string_view(chunk).substr(at, step));
  return scan;
}

// Steps that put every marker across a boundary somewhere, and the whole chunk at once.
constexpr size_t kSteps[] = {1, 3, 7, 64, std::string::npos};

// The piece after the last <br> must open with the start marker and finish with the end marker. A
// line end after the end marker, a <br> after it, or a <br> inside the start marker is enough to
// make the answer false.
TEST(ChunkScan, OnlyTheLastPieceDecidesTheCodeBlock) {
  static const struct {
    const char* name;
    std::string chunk;
    bool in_code;
  } cases[] = {
      {"whole chunk", kCodeStart + "x" + kCodeEnd, true},
      {"last piece", "a<br>" + kCodeStart + "x" + kCodeEnd, true},
      {"earlier piece only", kCodeStart + "x" + kCodeEnd + "<br>tail", false},
      {"line end after the end", kCodeStart + "x" + kCodeEnd + "\r\n", false},
      {"empty", "", false},
      {"separator at the end", kCodeStart + kCodeEnd + "<br>", false},
      {"start split by a separator", kCodeStart.substr(0, 20) + "<br>" + kCodeStart.substr(20) +
                                         kCodeEnd, false},
      {"long code in the last piece", "<br><br>" + kCodeStart + std::string(200'000, 'c') + kCodeEnd,
       true},
  };
  for (const auto& c : cases) {
    for (const size_t step : kSteps) {
      EXPECT_EQ(ScanOf(c.chunk, step).EndsInCodeBlock(), c.in_code) << c.name << ", step " << step;
    }
  }
}

// The category runs from the first > after the link marker to the next <; without a <, it is
// empty, and without a >, the text is taken from the chunk's start, so "ab<c" gives "ab". The link
// is the first quoted text in the chunk, not the one nearest to the download marker. With a single
// quote it runs to the chunk's end, and with none it is the whole chunk.
TEST(ChunkScan, MarkersGiveCategoryLinkAndFlags) {
  static const struct {
    const char* name;
    std::string chunk;
    std::u16string category, url;
    bool exists, public_domain;
  } cases[] = {
      {"category name", "x" + kCategoryLink + "12>Games</a>", u"Games", u"", true, false},
      {"no < after >", "x" + kCategoryLink + "12>Games", u"", u"", true, false},
      {"no > after link", "ab<c" + kCategoryLink + "12", u"ab", u"", true, false},
      {"first link counts", kCategoryLink + "1>A</a>" + kCategoryLink + "2>B</a>", u"A", u"", true,
       false},
      {"download link", "<a href=\"f/1.orv\">Download source code</a>", u"", u"f/1.orv", true,
       false},
      {"earlier quoted attribute wins", "<p class=\"k\"><a href=\"f/1.orv\">Download source code<",
       u"", u"k", true, false},
      {"single quote", "x\"f/1.orv>Download source code<", u"", u"f/1.orv>Download source code<",
       true, false},
      {"no quote: whole chunk", ">Download source code<", u"", u">Download source code<", true,
       false},
      {"quotes without the marker", "<a href=\"f/1.orv\">", u"", u"", true, false},
      {"internal error", "ERROR: Internal error", u"", u"", false, false},
      {"public domain", kPublicDomain, u"", u"", true, true},
      {"bytes above 127", "\xe9<a>" + kCategoryLink + "1>\xff\x80</a>", u"\u00ff\u0080", u"",
       true, false},
  };
  for (const auto& c : cases) {
    for (const size_t step : kSteps) {
      // New facts for every run, so that nothing found in one case or step can satisfy the next.
      PageFacts facts;
      ScanOf(c.chunk, step).Apply(facts);
      EXPECT_EQ(facts.category, c.category) << c.name << ", step " << step;
      EXPECT_EQ(facts.link, c.url) << c.name << ", step " << step;
      EXPECT_EQ(facts.exists, c.exists) << c.name << ", step " << step;
      EXPECT_EQ(facts.public_domain, c.public_domain) << c.name << ", step " << step;
    }
  }
}

// A chunk of the text limit's size yields its texts whole, markers near its
// end included; a larger one keeps the first kTextLimit characters of each.
TEST(ChunkScan, TextsAreWholeUpToTheLimitAndCutBeyondIt) {
  constexpr size_t kLimit = ChunkScan::kTextLimit;
  const std::string marker = ">Download source code<";
  // Filled up so that the marker's last character is also the last one within the limit.
  const std::string at_limit = std::string(kLimit - marker.size(), 'a') + marker;
  // The 3 stands for "1>" and "<", which together with the link marker and the name bring the
  // chunk to exactly the limit.
  const std::string category_at_limit =
      kCategoryLink + "1>" + std::string(kLimit - kCategoryLink.size() - 3, 'n') + "<";
  // The chunk has no quote, so the link would be all of it and is cut to the limit. The marker
  // lies far behind the cut and must be noticed all the same.
  const std::string beyond = std::string(3 * kLimit, 'b') + marker;
  // The error text counts wherever it stands, even beyond the part whose text is kept.
  const std::string error_beyond = std::string(3 * kLimit, 'b') + "ERROR: Internal error";
  static const struct {
    const char* name;
    const std::string& chunk;
    size_t link_size, category_size;
    bool exists;
  } cases[] = {
      {"link of the limit's size", at_limit, kLimit, 0, true},
      {"category near the limit", category_at_limit, 0, kLimit - kCategoryLink.size() - 3, true},
      {"link beyond the limit", beyond, kLimit, 0, true},
      {"error text at the end beyond the limit", error_beyond, 0, 0, false},
  };
  for (const auto& c : cases) {
    PageFacts facts;
    ScanOf(c.chunk, 65536).Apply(facts);
    EXPECT_EQ(facts.link.size(), c.link_size) << c.name;
    EXPECT_EQ(facts.category.size(), c.category_size) << c.name;
    EXPECT_EQ(facts.exists, c.exists) << c.name;
  }
  PageFacts facts;
  ScanOf(at_limit, 65536).Apply(facts);
  // The size alone would not show which characters were kept; this shows that the link reaches to
  // the chunk's last one.
  EXPECT_TRUE(facts.link.ends_with(u">Download source code<"));
}

}  // namespace
