/*
 * Checks how the newest entry number is found by following links from an index page to category
 * pages and reading entry links there. ScriptedSite maps request paths to canned pages;
 * FindLatestInCategory is tested on single pages first, then FindLatestEntry on an index plus the
 * fixed set from RouteCategories. Besides the number, the tests compare the printed lines and the
 * exact requests in order, so a skipped, repeated or altered fetch shows up. Tests of failure to
 * connect simply make no site.
 */
#include "run/discovery.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "support/archive_site.h"
#include "support/captured_stdout.h"
#include "support/scripted_site.h"

namespace {

const std::string kHost = TextToBytes(ArchiveHost());

// The exact request head of a page fetch for path.
std::string PageRequest(const std::string& path) {
  return "GET " + path + " HTTP/1.0\r\nHost: " + kHost + "\r\n\r\n";
}

std::string Checking(const std::string& path) { return "\tChecking http://" + kHost + path; }

const std::vector<std::string> kOpeningLines = {
    "", "Finding latest Code Archives entry from category pages...", ""};

TEST(FindLatestInCategory, TakesTheNumberOfTheLastLineWithAnEntryLink) {
  static const struct {
    const char* name;
    std::string body;
    // The last line with an entry link decides, even if its number is smaller or cannot be read:
    // code=40 followed by an empty code= gives 0, not 40. Reading stops at the first character
    // that does not fit, so "88x" gives 88, and a leading $ marks hexadecimal, so $1F gives 31.
    int32_t latest;
  } cases[] = {
      {"last line wins over a larger one",
       "<ul>\n<li><a href=codearcs.php?code=900>A</a>\n<li><a href=codearcs.php?code=12>B</a>\n"
       "</ul>\n",
       12},
      {"first link on a line counts",
       "<li><a href=codearcs.php?code=5>a</a> <a href=codearcs.php?code=700>b</a>\n", 5},
      {"link at the first character", "<a href=codearcs.php?code=33>a</a>\n", 33},
      {"attributes before the end", "<a href=codearcs.php?code=345 class=\"entry\">x</a>\n", 345},
      {"no end on the line", "<a href=codearcs.php?code=77 title=more\n>\n", 77},
      {"digits then other text", "<a href=codearcs.php?code=88x>\n", 88},
      {"number read as the program reads numbers", "<a href=codearcs.php?code=$1F>\n", 31},
      {"quoted link is not an entry link", "<a href=\"codearcs.php?code=55\">x</a>\n", 0},
      {"number without digits", "<a href=codearcs.php?code=abc>x</a>\n", 0},
      {"a later unreadable number replaces an earlier one",
       "<a href=codearcs.php?code=40>\n<a href=codearcs.php?code=>\n", 0},
      {"last line without line end", "<p>\n<a href=codearcs.php?code=8>", 8},
      {"CR LF lines", "<a href=codearcs.php?code=61>\r\n<p>\r\n", 61},
      {"no entry link", "<html><body>Nothing here</body></html>\n", 0},
      {"empty body", "", 0},
  };
  ScriptedSite site;
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own query, so one site can serve all the pages without one replacing
    // another.
    paths.push_back(kIndexPath + "?cat=" + std::to_string(i));
    site.Route(paths.back(), BarePageResponse(cases[i].body), ScriptedSite::After::kFin);
  }
  // Runs after all routes have been added, in a loop of its own.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(FindLatestInCategory(BytesToText(paths[i])), cases[i].latest) << cases[i].name;
  }
}

TEST(FindLatestInCategory, ReadsErrorPagesLikeAnyOther) {
  ScriptedSite site;
  site.Route(kIndexPath + "?cat=1",
             "HTTP/1.0 404 Not Found\r\n\r\n<a href=codearcs.php?code=9>\n",
             ScriptedSite::After::kFin);
  EXPECT_EQ(FindLatestInCategory(BytesToText(kIndexPath + "?cat=1")), 9);
  // A path without a route still gets 0, not an error.
  EXPECT_EQ(FindLatestInCategory(BytesToText(kIndexPath + "?cat=unrouted")), 0);
}

TEST(FindLatestInCategory, PrintsTheCheckingLineEvenWhenThePageCannotBeOpened) {
  CapturedStdout out;
  // No site is running, so the page cannot be opened. The line is expected all the same, which
  // means it does not depend on the fetch succeeding.
  EXPECT_EQ(FindLatestInCategory(BytesToText(kIndexPath + "?cat=3")), 0);
  EXPECT_EQ(out.Lines(), std::vector<std::string>{Checking(kIndexPath + "?cat=3")});
}

// The site's category pages for the index cases below.
void RouteCategories(ScriptedSite& site) {
  auto route = [&](const std::string& query, const std::string& body) {
    site.Route(kIndexPath + query, BarePageResponse(body), ScriptedSite::After::kFin);
  };
  route("?cat=1", "<a href=codearcs.php?code=50>\n");
  // The larger number comes first on purpose: this category counts as 120, its last line, so 999
  // must not turn up as the highest over all categories.
  route("?cat=2", "<a href=codearcs.php?code=999>\n<a href=codearcs.php?code=120>\n");
  route("?cat=3", "<a href=codearcs.php?code=80>\n");
  route("?cat=", "<a href=codearcs.php?code=70>\n");
  route("?cat=7>Seven", "<a href=codearcs.php?code=300>\n");
  // A target with a space: the site sees only the part before it.
  site.Route(kIndexPath + "?cat=Big", [](HostConnection& c, const std::string&) {
    c.Send(BarePageResponse("<a href=codearcs.php?code=260>\n"));
    return false;
  });
}

TEST(FindLatestEntry, FollowsEveryCategoryLinkAndKeepsTheHighestNumber) {
  static const struct {
    const char* name;
    std::string index;
    // Links are followed in page order and without removing duplicates. A link needs at least one
    // character before it on its line, unlike the entry links above. A query runs to the closing
    // quote or, failing that, to the end of the line; as CR LF and NUL end a line, text after them
    // cannot slip an extra header into the request.
    std::vector<std::string> queries;  // of the category pages fetched, in order
    int32_t latest;
  } cases[] = {
      {"empty index", "", {}, 0},
      {"link at the first character is passed over",
       "<a href=\"codearcs.php?cat=1\">One</a>\n", {}, 0},
      {"link after one character is followed", " <a href=\"codearcs.php?cat=1\">One</a>\n",
       {"?cat=1"}, 50},
      {"two links on a line, left to right",
       "<li><a href=\"codearcs.php?cat=2\">Two</a><a href=\"codearcs.php?cat=1\">One</a>\n",
       {"?cat=2", "?cat=1"}, 120},
      {"the highest over all categories",
       "<ul>\n<li><a href=\"codearcs.php?cat=1\">\n<li><a href=\"codearcs.php?cat=2\">\n"
       "<li><a href=\"codearcs.php?cat=3\">\n</ul>",
       {"?cat=1", "?cat=2", "?cat=3"}, 120},
      {"a category linked twice is fetched twice",
       "x<a href=\"codearcs.php?cat=3\">\nx<a href=\"codearcs.php?cat=3\">\n",
       {"?cat=3", "?cat=3"}, 80},
      {"no closing quote: the rest of the line", "x<a href=\"codearcs.php?cat=7>Seven\n",
       {"?cat=7>Seven"}, 300},
      {"empty value", "x<a href=\"codearcs.php?cat=\">All</a>\n", {"?cat="}, 70},
      {"query with a space sent unchanged", "x<a href=\"codearcs.php?cat=Big Cat\">Big</a>\n",
       {"?cat=Big Cat"}, 260},
      {"a line end inside a link ends the query",
       "x<a href=\"codearcs.php?cat=1\r\nHost: elsewhere\">\n", {"?cat=1"}, 50},
      {"a NUL inside a link ends the query",
       std::string("x<a href=\"codearcs.php?cat=1\0Host: elsewhere\">\n", 47), {"?cat=1"}, 50},
      {"unquoted category link is not followed", "x<a href=codearcs.php?cat=1>\n", {}, 0},
      {"a category without a page yields nothing", "x<a href=\"codearcs.php?cat=404\">\n",
       {"?cat=404"}, 0},
  };
  for (const auto& c : cases) {
    ScriptedSite site;
    // The index is routed for each case anew, on a site of its own, so the request list compared
    // below holds nothing from earlier cases.
    site.Route(kIndexPath, BarePageResponse(c.index), ScriptedSite::After::kFin);
    RouteCategories(site);
    // Held by pointer so that capturing can be ended before the checks; gtest reports failures on
    // standard output, and they would otherwise be captured too.
    auto out = std::make_unique<CapturedStdout>();
    int32_t latest = FindLatestEntry();
    std::vector<std::string> lines = out->Lines();
    out.reset();

    EXPECT_EQ(latest, c.latest) << c.name;
    // The index is fetched first and has no checking line of its own, so requests starts with one
    // element while expected_lines starts with just the opening lines.
    std::vector<std::string> requests = {PageRequest(kIndexPath)};
    std::vector<std::string> expected_lines = kOpeningLines;
    for (const std::string& query : c.queries) {
      requests.push_back(PageRequest(kIndexPath + query));
      expected_lines.push_back(Checking(kIndexPath + query));
    }
    EXPECT_EQ(site.host().requests(), requests) << c.name;
    EXPECT_EQ(lines, expected_lines) << c.name;
  }
}

TEST(FindLatestEntry, GivesZeroAndChecksNoCategoryWhenTheIndexCannotBeOpened) {
  CapturedStdout out;
  // With no site running the index fails to open; the opening lines are printed before that, and
  // no category is tried.
  EXPECT_EQ(FindLatestEntry(), 0);
  EXPECT_EQ(out.Lines(), kOpeningLines);
}

}  // namespace
