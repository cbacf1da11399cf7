#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

// The 1-based position of the first occurrence at or after start, by
// comparing at every position.
int ObviousFind(const Text& text, const Text& sub, int start) {
  if (start < 1) start = 1;
  for (size_t at = static_cast<size_t>(start) - 1; at + sub.size() <= text.size(); ++at) {
    if (text.compare(at, sub.size(), sub) == 0) return static_cast<int>(at) + 1;
  }
  return 0;
}

std::string Describe(const Text& text, const Text& sub, int start) {
  return "text of " + std::to_string(text.size()) + " units, sub of " +
         std::to_string(sub.size()) + " units from " + std::to_string(start);
}

// The search looks for one byte of the sub's first unit; units that share a
// byte with it, in either place ('a' with U+0161 and U+6100, '<' with U+013C
// and U+3C3C), must neither be taken for it nor hide an occurrence.
TEST(FindInLongTexts, AgreesWithComparingAtEveryPosition) {
  std::mt19937 random(11);
  const Text alphabet = u"a<\u0161\u6100\u013C\u3C3C";
  auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  auto random_text = [&](int length, int letters) {
    Text t(static_cast<size_t>(length), u'a');
    for (char16_t& c : t) c = alphabet[static_cast<size_t>(pick(0, letters - 1))];
    return t;
  };
  for (int round = 0; round < 4000; ++round) {
    const int letters = pick(2, 6);
    const Text text = random_text(pick(0, 400), letters);
    Text sub;
    if (round % 3 == 0 || text.empty()) {
      sub = random_text(pick(1, 8), letters);  // mostly absent
    } else {
      // A piece of the text itself, sometimes with its last unit changed to
      // one that shares its low byte.
      const size_t length = static_cast<size_t>(pick(1, std::min<int>(40, static_cast<int>(text.size()))));
      sub = text.substr(static_cast<size_t>(pick(0, static_cast<int>(text.size() - length))), length);
      if (round % 5 == 0) sub.back() = sub.back() == u'a' ? u'\u0161' : u'a';
    }
    const int start = pick(-2, static_cast<int>(text.size()) + 2);
    ASSERT_EQ(Find(text, sub, start), ObviousFind(text, sub, start)) << Describe(text, sub, start);
  }
}

TEST(FindInLongTexts, FindsTheFirstOccurrenceAtTheEdges) {
  const Text filler(200, u'x');
  const Text marker = u">Download source code<";
  Text long_marker(300, u'y');
  long_marker.back() = u'z';
  static const struct {
    const char* name;
    Text text, sub;
    int start, expected;
  } cases[] = {
      {"at the very start", marker + filler, marker, 1, 1},
      {"at the very end", filler + marker, marker, 1, 201},
      {"first of two", filler + marker + filler + marker, marker, 1, 201},
      {"second when starting past the first", filler + marker + filler + marker, marker, 202, 423},
      {"overlapping occurrences", filler + u"abababab", u"ababab", 1, 201},
      {"overlapping, from inside the first", filler + u"abababab", u"ababab", 202, 203},
      {"cut short by the text's end", filler + u">Download source", marker, 1, 0},
      {"last unit shares its low byte only", filler + u">Download source code\u013C", marker, 1, 0},
      {"first unit's byte in the other place", Text(100, u'\u3E3E') + marker, marker, 1, 101},
      {"long sub", Text(500, u'y') + long_marker + filler, long_marker, 1, 501},
      {"long sub, absent", Text(900, u'y'), long_marker, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.text, c.sub, c.start), c.expected) << c.name;
    EXPECT_EQ(ObviousFind(c.text, c.sub, c.start), c.expected) << c.name << " (the case itself)";
  }
}

// SplitText and ReplaceAll find their separators the same way.
TEST(FindInLongTexts, SplitAndReplaceUseEveryOccurrenceOfALongText) {
  Text page;
  std::vector<Text> pieces;
  for (int i = 0; i < 30; ++i) {
    pieces.push_back(Text(static_cast<size_t>(i * 7), u'\u0162') + u"piece");
    if (i > 0) page += u"<br>";
    page += pieces.back();
  }
  EXPECT_EQ(SplitText(page, u"<br>"), pieces);
  Text replaced;
  for (size_t i = 0; i < pieces.size(); ++i) replaced += (i > 0 ? u"\n" : u"") + pieces[i];
  EXPECT_EQ(ReplaceAll(page, u"<br>", u"\n"), replaced);
}

// Bytes are widened a block at a time: every length around the block and its
// groups keeps every byte, in order, after what the text held.
TEST(AppendBytesToLongTexts, KeepsEveryByteInOrderAfterTheText) {
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  for (size_t length : {0, 1, 15, 16, 17, 1023, 1024, 1025, 2048, 5000}) {
    Text text = u"\u4E2Dhead";
    AppendBytes(text, std::string_view(bytes).substr(0, length));
    ASSERT_EQ(text.size(), 5 + length) << length;
    EXPECT_EQ(text.substr(0, 5), u"\u4E2Dhead") << length;
    size_t wrong = 0;
    while (wrong < length && text[5 + wrong] == static_cast<unsigned char>(bytes[wrong])) ++wrong;
    EXPECT_EQ(wrong, length) << "first wrong unit of " << length;
  }
}

}  // namespace
