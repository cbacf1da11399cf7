#include <gtest/gtest.h>

#include "net/http_head.h"

TEST(HttpHead, ContentLengthIsReadableOrNone) {
  static const struct {
    const char* name;
    std::vector<Text> fields;
    std::optional<int64_t> length;
  } cases[] = {
      {"absent", {u"Server: x"}, std::nullopt},
      {"plain", {u"Content-Length: 42"}, 42},
      {"any case, blanks", {u"cOnTeNt-LeNgTh:\t 7 "}, 7},
      {"zero", {u"content-length: 0"}, 0},
      {"18 digits", {u"Content-Length: 999999999999999999"}, 999999999999999999},
      {"19 digits", {u"Content-Length: 1000000000000000000"}, std::nullopt},
      {"not digits", {u"Content-Length: 4x"}, std::nullopt},
      {"signed", {u"Content-Length: +4"}, std::nullopt},
      {"empty", {u"Content-Length:"}, std::nullopt},
      {"agreeing twice", {u"Content-Length: 5", u"Content-Length: 5"}, 5},
      {"disagreeing", {u"Content-Length: 5", u"Content-Length: 6"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentLength(c.fields), c.length) << c.name;
}

TEST(HttpHead, HeaderValueTakesTheLastFieldOfThatName) {
  const std::vector<Text> fields = {u"Transfer-Encoding: gzip", u"X: y",
                                    u"transfer-encoding:  chunked "};
  EXPECT_EQ(HeaderValue(fields, u"transfer-encoding"), Text(u"chunked"));
  EXPECT_EQ(HeaderValue(fields, u"content-length"), std::nullopt);
}
