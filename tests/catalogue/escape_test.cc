/*
 * The tests run each text through HtmlText, CsvField and JsonString side by side, so a row shows
 * how the same characters are treated in each format. A second table checks how UrlPath turns the
 * bytes of a file path into a relative URL.
 */
#include "catalogue/escape.h"

#include <gtest/gtest.h>

namespace {

TEST(CatalogueEscape, HostileTextsStayText) {
  const Text long_line(10000, u'<');
  static const struct {
    const char* name;
    Text text;
    std::string html;
    std::string csv;
    std::string json;
  } cases[] = {
      {"plain", u"Sound mixer", "Sound mixer", "Sound mixer", "\"Sound mixer\""},
      {"empty", u"", "", "", "\"\""},
      {"script element", u"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
       "<script>alert(1)</script>", "\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"quotes and ampersand", u"\"A\" & 'B'", "&quot;A&quot; &amp; &#39;B&#39;",
       "\"\"\"A\"\" & 'B'\"", "\"\\\"A\\\" \\u0026 'B'\""},
      {"comma", u"Fast, small", "Fast, small", "\"Fast, small\"", "\"Fast, small\""},
      {"line ends", u"a\r\nb", "a\r\nb", "\"a\r\nb\"", "\"a\\u000d\\u000ab\""},
      {"backslash and control", u"a\\b\x01", "a\\b\x01", "a\\b\x01", "\"a\\\\b\\u0001\""},
      {"Latin-1 becomes UTF-8", u"Caf\u00e9 \u00ff", "Caf\xc3\xa9 \xc3\xbf", "Caf\xc3\xa9 \xc3\xbf",
       "\"Caf\xc3\xa9 \xc3\xbf\""},
      {"comment opener", u"<!--", "&lt;!--", "<!--", "\"\\u003c!--\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlText(c.text), c.html) << c.name;
    EXPECT_EQ(CsvField(c.text), c.csv) << c.name;
    EXPECT_EQ(JsonString(c.text), c.json) << c.name;
  }
  // Each '<' becomes the four bytes of "&lt;", so 10,000 of them give 40,000.
  EXPECT_EQ(HtmlText(long_line).size(), 40000u);
  EXPECT_EQ(JsonString(long_line).find('<'), std::string::npos);
}

// Escaping goes byte by byte, without decoding: a two-byte character gives two escapes, and a lone
// E9 gives %E9. Slashes stay, as they separate the folders.
TEST(CatalogueEscape, PathsBecomeRelativeUrlsOfTheirBytes) {
  static const struct {
    const char* name;
    std::string path;
    std::string url;
  } cases[] = {
      {"plain", "Orvelan/Math/12 - Sieve.orv", "Orvelan/Math/12%20-%20Sieve.orv"},
      {"UTF-8 name", "Tessaric/Sound_Vid\xc3\xa9o/7 - Caf\xc3\xa9.tsq",
       "Tessaric/Sound_Vid%C3%A9o/7%20-%20Caf%C3%A9.tsq"},
      {"bytes that are not UTF-8", "Orvelan/x/1 - \xe9.orv", "Orvelan/x/1%20-%20%E9.orv"},
      {"characters that end or escape a URL", "Orvelan/What's new_/3 - #1 100% ?&\".orv",
       "Orvelan/What%27s%20new_/3%20-%20%231%20100%25%20%3F%26%22.orv"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlPath(c.path), c.url) << c.name;
}

}  // namespace
