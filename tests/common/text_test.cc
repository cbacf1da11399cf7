/*
 * Tables of edge cases pin down the text functions: searching, cutting, padding, lower case,
 * replacing, splitting, number parsing and conversion between bytes, UTF-8 and 16-bit units. Where
 * the range of inputs is small enough, loops go through every byte or unit instead of samples. The
 * last test compares five of the functions with the simple versions in ref on random short texts,
 * which reaches combinations the tables do not list. A text is treated throughout as a row of
 * separate 16-bit units, so the halves of a surrogate pair are handled one by one.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz/reference.h"

namespace {

// Readable form of a text in failure messages.
std::string Show(const Text& text) {
  std::string out = "\"";
  for (char16_t c : text) {
    // Everything outside printable ASCII is written as a number, so that blanks, control
    // characters and lone surrogates can be told apart in a message.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // The longest output is a backslash, 'u' and four digits, 7 bytes with the terminating NUL.
      char buf[16];
      snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

// Positions start at 1, which leaves 0 free to mean not found. A start below 1 counts as 1. An
// empty sub is found at the start itself, up to length + 1: in "abc" it gives 4 from 4, but 0 from
// 5.
TEST(TextFind, GivesOneBasedPositionOrZeroAtEveryBoundary) {
  // The INT_MIN and INT_MAX rows require that no step such as start - 1 or start plus a length
  // overflows before the start has been brought into range.
  static const struct {
    const char* name;
    Text text, sub;
    int start, expected;
  } cases[] = {
      {"first occurrence", u"abcabc", u"bc", 1, 2},
      {"from later start", u"abcabc", u"bc", 3, 5},
      {"start at the match", u"abcabc", u"bc", 5, 5},
      {"start past last match", u"abcabc", u"bc", 6, 0},
      {"start zero counts as one", u"abc", u"a", 0, 1},
      {"negative start counts as one", u"abc", u"c", -7, 3},
      {"INT_MIN start", u"abc", u"b", INT_MIN, 2},
      {"not present", u"abc", u"x", 1, 0},
      {"sub longer than text", u"ab", u"abc", 1, 0},
      {"sub reaches past end from start", u"abcab", u"abc", 2, 0},
      {"match ending at the last unit", u"xxab", u"ab", 3, 3},
      {"whole text", u"abc", u"abc", 1, 1},
      {"empty text", u"", u"a", 1, 0},
      {"empty sub at start", u"abc", u"", 2, 2},
      {"empty sub below one gives one", u"abc", u"", -3, 1},
      {"empty sub at length + 1", u"abc", u"", 4, 4},
      {"empty sub past length + 1", u"abc", u"", 5, 0},
      {"empty sub in empty text", u"", u"", 1, 1},
      {"empty sub empty text start two", u"", u"", 2, 0},
      {"start far beyond", u"abc", u"a", INT_MAX, 0},
      {"case-sensitive", u"ABC", u"b", 1, 0},
      {"non-ASCII units", u"\u00e9\u4e2d\u00e9", u"\u00e9", 2, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.text, c.sub, c.start), c.expected) << c.name;
  }
}

// With a count of zero or more, the positions before the text use up the count but yield nothing:
// start -1 and count 3 cover positions -1, 0 and 1, so only "a" is left. With a negative count the
// rest of the text is taken, and each position below 1 becomes a space: start -2 gives three
// spaces, for -2, -1 and 0. Past the end there is no padding in either case.
TEST(TextMid, TakesCountFromStartWithSpacesBeforeTheTextForNegativeCount) {
  static const struct {
    const char* name;
    Text text;
    int start, count;
    Text expected;
  } cases[] = {
      {"inside", u"abcdef", 2, 3, u"bcd"},
      {"count zero", u"abcdef", 2, 0, u""},
      {"count cut at end", u"abcdef", 5, 10, u"ef"},
      {"count INT_MAX", u"abcdef", 5, INT_MAX, u"ef"},
      {"negative count gives rest", u"abcdef", 3, -1, u"cdef"},
      {"start at length", u"abcdef", 6, 1, u"f"},
      {"start past length", u"abcdef", 7, 1, u""},
      {"start past length negative count", u"abcdef", 7, -1, u""},
      {"start zero reduces count", u"abcdef", 0, 3, u"ab"},
      {"start negative reduces count", u"abcdef", -1, 3, u"a"},
      {"start negative count used up", u"abcdef", -2, 3, u""},
      {"start negative count overlong", u"abc", -1, 10, u"abc"},
      {"start zero negative count pads one space", u"abc", 0, -1, u" abc"},
      {"start -2 negative count pads three spaces", u"abc", -2, -5, u"   abc"},
      {"start one negative count whole text", u"abc", 1, -1, u"abc"},
      {"empty text start one", u"", 1, 3, u""},
      {"empty text start zero negative count", u"", 0, -1, u" "},
      {"empty text start zero", u"", 0, 5, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mid(c.text, c.start, c.count), c.expected) << c.name;
  }
}

// The extreme counts matter because INT_MIN cannot be negated, and because length minus count
// falls below zero for Right when the count is larger than the text.
TEST(TextLeftRight, TakeAtMostLengthAndNothingForNonPositiveCounts) {
  static const struct {
    const char* name;
    Text text;
    int n;
    Text left, right;
  } cases[] = {
      {"inside", u"abcdef", 2, u"ab", u"ef"},
      {"zero", u"abcdef", 0, u"", u""},
      {"negative", u"abcdef", -3, u"", u""},
      {"INT_MIN", u"abc", INT_MIN, u"", u""},
      {"exact length", u"abc", 3, u"abc", u"abc"},
      {"overlong", u"abc", 9, u"abc", u"abc"},
      {"INT_MAX", u"abc", INT_MAX, u"abc", u"abc"},
      {"empty text", u"", 2, u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Left(c.text, c.n), c.left) << c.name;
    EXPECT_EQ(Right(c.text, c.n), c.right) << c.name;
  }
}

// Here begin and end count from 0 and end is excluded, unlike the 1-based start of Mid. The result
// has exactly end - begin units even when the range lies wholly outside the text: 5 to 7 of "abc"
// gives two spaces. A reversed range gives an empty text.
TEST(TextSlice, GivesExactlyEndMinusBeginUnitsPaddingOutsideWithSpaces) {
  static const struct {
    const char* name;
    Text text;
    int begin, end;
    Text expected;
  } cases[] = {
      {"inside", u"abcdef", 1, 4, u"bcd"},
      {"whole", u"abc", 0, 3, u"abc"},
      {"empty range", u"abc", 2, 2, u""},
      {"reversed range", u"abc", 3, 1, u""},
      {"before the text", u"abc", -2, 2, u"  ab"},
      {"entirely before", u"abc", -5, -3, u"  "},
      {"after the text", u"abc", 2, 5, u"c  "},
      {"entirely after", u"abc", 5, 7, u"  "},
      {"both sides", u"ab", -1, 4, u" ab  "},
      {"empty text", u"", -1, 2, u"   "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Slice(c.text, c.begin, c.end), c.expected) << c.name;
  }
}

// Columns of fixed width rely on both halves of this: short texts are filled with spaces and long
// ones lose their end. A count of zero or below gives an empty text.
TEST(TextPadRight, CutsOrFillsToExactlyN) {
  static const struct {
    const char* name;
    Text text;
    int n;
    Text expected;
  } cases[] = {
      {"fills", u"ab", 5, u"ab   "},
      {"cuts", u"abcdef", 3, u"abc"},
      {"exact", u"abc", 3, u"abc"},
      {"zero", u"abc", 0, u""},
      {"negative", u"abc", -2, u""},
      {"empty text", u"", 2, u"  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadRight(c.text, c.n), c.expected) << c.name;
  }
}

// The mapping is one unit to one unit, so U+0130 becomes a plain 'i' without a combining dot.
// Letters whose lower form came after Unicode 5.1 stay as they are, as the rows for U+2C70 and
// U+13A0 show; a newer table would change those results.
TEST(TextLower, MapsAsciiAndUnicode51SimpleLowerCaseFromC0On) {
  static const struct {
    const char* name;
    char16_t unit, expected;
  } cases[] = {
      {"A", u'A', u'a'},
      {"Z", u'Z', u'z'},
      {"before A", u'@', u'@'},
      {"after Z", u'[', u'['},
      {"lower stays", u'q', u'q'},
      {"digit stays", u'7', u'7'},
      {"U+0080 stays", 0x0080, 0x0080},
      {"micro sign stays", 0x00B5, 0x00B5},
      {"U+00BF stays", 0x00BF, 0x00BF},
      {"A grave", 0x00C0, 0x00E0},
      {"multiplication sign has no mapping", 0x00D7, 0x00D7},
      {"O stroke", 0x00D8, 0x00F8},
      {"thorn", 0x00DE, 0x00FE},
      {"sharp s stays", 0x00DF, 0x00DF},
      {"Y diaeresis", 0x0178, 0x00FF},
      {"A macron (alternating run)", 0x0100, 0x0101},
      {"a macron stays", 0x0101, 0x0101},
      {"I dot above maps to i", 0x0130, 0x0069},
      {"dotless i stays", 0x0131, 0x0131},
      {"Greek Sigma", 0x03A3, 0x03C3},
      {"Cyrillic IO", 0x0401, 0x0451},
      {"Georgian An (4.1 lower form)", 0x10A0, 0x2D00},
      {"capital sharp s (5.1)", 0x1E9E, 0x00DF},
      {"turned A (5.1)", 0x2C6F, 0x0250},
      {"turned alpha (5.2) stays", 0x2C70, 0x2C70},
      {"Cherokee A (lower form only in 8.0) stays", 0x13A0, 0x13A0},
      {"Roman numeral one", 0x2160, 0x2170},
      {"fullwidth A", 0xFF21, 0xFF41},
      {"fullwidth Z", 0xFF3A, 0xFF5A},
      {"high surrogate stays", 0xD800, 0xD800},
      {"U+FFFF stays", 0xFFFF, 0xFFFF},
  };
  for (const auto& c : cases) {
    // The casts make a failure print both values as plain numbers.
    EXPECT_EQ(static_cast<int>(Lower(Text(1, c.unit))[0]), static_cast<int>(c.expected)) << c.name;
  }
  // The single-unit rows do not show that every unit of a longer text is mapped, nor that an empty
  // text is accepted.
  EXPECT_EQ(Lower(u"Hello \u00C9T\u00C9!"), u"hello \u00E9t\u00E9!");
  EXPECT_EQ(Lower(u""), u"");
}

// Texts keep their length, so a position found in the lowered text is also valid in the original.
// Lowering twice must change nothing more, which means that no mapping may lead to a unit that has
// a mapping of its own.
TEST(TextLower, KeepsLengthIsIdempotentAndLeavesUnitsBelowC0ExceptAToZ) {
  // The counter is wider than a unit on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    Text once = Lower(Text(1, static_cast<char16_t>(u)));
    // This comes first because once[0] is read below. ASSERT also stops at the first wrong unit,
    // where EXPECT could report thousands.
    ASSERT_EQ(once.size(), 1u) << u;
    ASSERT_EQ(Lower(once), once) << u;
    // Below U+00C0 only 'A' to 'Z' may change.
    if (u < 0xC0 && !(u >= 'A' && u <= 'Z')) {
      ASSERT_EQ(once[0], u) << u;
    }
  }
}

// After a match the search goes on behind it in the original text. In "aaa" the first "aa" becomes
// "b" and the single 'a' left over is copied, giving "ba". Inserted text is not looked at again,
// so replacing "a" by "aa" ends. An empty find matches nowhere.
TEST(TextReplaceAll, ReplacesNonOverlappingMatchesLeftToRight) {
  static const struct {
    const char* name;
    Text text, find, repl, expected;
  } cases[] = {
      {"simple", u"a-b-c", u"-", u"+", u"a+b+c"},
      {"no occurrence", u"abc", u"x", u"y", u"abc"},
      {"empty find", u"abc", u"", u"y", u"abc"},
      {"overlap left first", u"aaa", u"aa", u"b", u"ba"},
      {"inserted text not searched", u"ab", u"a", u"aa", u"aab"},
      {"repl contains find across boundary", u"xax", u"x", u"xx", u"xxaxx"},
      {"removal", u"a--b--", u"--", u"", u"ab"},
      {"whole text", u"abc", u"abc", u"z", u"z"},
      {"empty text", u"", u"a", u"b", u""},
      {"CR LF to LF", u"a\r\nb\r\n", u"\r\n", u"\n", u"a\nb\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.repl), c.expected) << c.name;
  }
}

// There is one piece more than there are separators, so the result is never empty: an empty text
// gives one empty piece. In "aaa" the separator "aa" matches once, at the front, leaving an empty
// piece and "a". An empty separator leaves the text whole.
TEST(TextSplitText, KeepsEmptyPiecesAndGivesOnePieceWithoutSeparator) {
  static const struct {
    const char* name;
    Text text, sep;
    std::vector<Text> expected;
  } cases[] = {
      {"simple", u"a,b,c", u",", {u"a", u"b", u"c"}},
      {"leading and trailing", u",a,", u",", {u"", u"a", u""}},
      {"adjacent", u"a,,b", u",", {u"a", u"", u"b"}},
      {"only separator", u",", u",", {u"", u""}},
      {"no occurrence", u"abc", u";", {u"abc"}},
      {"empty text", u"", u",", {u""}},
      {"empty sep", u"a,b", u"", {u"a,b"}},
      {"empty text empty sep", u"", u"", {u""}},
      {"overlapping candidates", u"aaa", u"aa", {u"", u"a"}},
      {"multi-unit sep", u"x<>y<>", u"<>", {u"x", u"y", u""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitText(c.text, c.sep), c.expected) << c.name;
  }
}

// The order is fixed: blanks, at most one sign, then '$' for hexadecimal or '%' for binary, then
// digits up to the first unit that is none. "$1aG" stops at 'G' and gives 16 + 10 = 26. No digits
// gives 0, so the result alone does not tell a bad number from a zero.
TEST(TextParseInt, ReadsSignAndBaseAndWrapsModulo2To32) {
  // Too large values keep their low 32 bits, read as signed, with the sign applied modulo 2^32 as
  // well: 4294967297 leaves 1, so its negative gives -1. The sum has to be kept in an unsigned
  // type, since signed overflow is undefined.
  static const struct {
    const char* name;
    Text text;
    int32_t expected;
  } cases[] = {
      {"decimal", u"123", 123},
      {"stops at non-digit", u"  -12x", -12},
      {"leading blanks of every kind", u"\t\n\v\f\r 42", 42},
      {"plus sign", u"+7", 7},
      {"sign alone", u"+", 0},
      {"minus alone", u"-", 0},
      {"empty", u"", 0},
      {"blank only", u"   ", 0},
      {"no digit", u"x12", 0},
      {"blank after sign ends", u"- 5", 0},
      {"two signs", u"--5", 0},
      {"hex mixed case stops at G", u"$1aG", 26},
      {"hex upper", u"$FF", 255},
      {"hex no digit", u"$", 0},
      {"hex all ones is -1", u"$FFFFFFFF", -1},
      {"hex wraps", u"$100000001", 1},
      {"hex negative", u"-$10", -16},
      {"binary stops at 2", u"%102", 2},
      {"binary negative", u"-%101", -5},
      {"binary no digit", u"%2", 0},
      {"decimal sign then hex", u"+$a", 10},
      {"dollar after digits stops", u"1$2", 1},
      {"INT32_MAX", u"2147483647", INT32_MAX},
      {"2^31 wraps to INT32_MIN", u"2147483648", INT32_MIN},
      {"-2^31", u"-2147483648", INT32_MIN},
      {"2^32 wraps to 0", u"4294967296", 0},
      {"2^32 - 1 is -1", u"4294967295", -1},
      {"negative wrap", u"-4294967297", -1},
      {"long digit run", u"99999999999999999999", static_cast<int32_t>(1661992959)},
      {"leading zeros", u"0007", 7},
      {"fullwidth digit is not a digit", u"\uFF11", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt(c.text), c.expected) << c.name;
  }
}

// INT64_MIN is the hard row: its magnitude, 9223372036854775808, does not fit in int64_t, so the
// value cannot simply be negated before its digits are written.
TEST(TextDecimalText, WritesShortestDigitsWithMinusOnlyForNegatives) {
  static const struct {
    int64_t value;
    Text expected;
  } cases[] = {
      {0, u"0"},
      {7, u"7"},
      {-1, u"-1"},
      {1000, u"1000"},
      {INT32_MIN, u"-2147483648"},
      {INT64_MAX, u"9223372036854775807"},
      {INT64_MIN, u"-9223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalText(c.value), c.expected) << c.value;
  }
}

TEST(TextBytes, MapEveryByteToOneCharacterAndBackToLowEightBits) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  Text text = BytesToText(all);
  ASSERT_EQ(text.size(), 256u);
  // Bytes from 0x80 up must not be sign-extended where char is signed: 0xE9 has to become U+00E9,
  // not U+FFE9.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(text[b], static_cast<char16_t>(b)) << b;
  EXPECT_EQ(TextToBytes(text), all);
  // The way back drops the high byte of each unit, so it restores only texts below U+0100: U+0141
  // becomes 0x41, the letter 'A'.
  EXPECT_EQ(TextToBytes(u"\u0141\u20AC\uFFFF"), std::string("\x41\xAC\xFF"));
  // The explicit lengths keep the NUL and what follows it; without them both literals would end
  // after 'a'.
  EXPECT_EQ(BytesToText(std::string_view("a\0b", 3)), Text(u"a\0b", 3));
}

// Units below U+0080 take one byte, those below U+0800 two and the rest three. Surrogates are not
// joined, so a pair gives six bytes instead of the four of standard UTF-8.
TEST(TextToUtf8, EncodesEachUnitByItselfInOneTwoOrThreeBytes) {
  // Some byte strings are split into adjacent literals because a hex escape takes in every hex
  // digit that follows, and would swallow a plain 'c' or 'd'.
  static const struct {
    const char* name;
    Text text;
    std::string expected;
  } cases[] = {
      {"ASCII", u"aZ", "aZ"},
      {"NUL", Text(1, 0), std::string(1, '\0')},
      {"U+007F", u"\u007F", "\x7F"},
      {"U+0080", u"\u0080", "\xC2\x80"},
      {"U+00E9", u"\u00E9", "\xC3\xA9"},
      {"U+07FF", u"\u07FF", "\xDF\xBF"},
      {"U+0800", u"\u0800", "\xE0\xA0\x80"},
      {"U+20AC", u"\u20AC", "\xE2\x82\xAC"},
      {"U+FFFF", u"\uFFFF", "\xEF\xBF\xBF"},
      {"lone high surrogate", Text(1, 0xD800), "\xED\xA0\x80"},
      {"surrogate pair unit by unit", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
      {"ASCII around others", u"ab\u00E9c\u20ACd", "ab\xC3\xA9" "c\xE2\x82\xAC" "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.text), c.expected) << c.name;
  }
}

// A byte that starts no valid sequence becomes the unit of the same value, and decoding resumes at
// the very next byte. In C3 C3 A9 the first C3 stands alone, while the second still forms U+00E9
// with A9. Input in Latin-1 therefore mostly comes through readable, and no byte is dropped.
TEST(TextFromUtf8, DecodesValidSequencesAndTakesOtherBytesByValue) {
  static const struct {
    const char* name;
    std::string bytes;
    Text expected;
  } cases[] = {
      {"ASCII", "abc", u"abc"},
      {"empty", "", u""},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes as surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
      {"overlong two bytes", "\xC0\x80", u"\u00C0\u0080"},
      {"overlong C1", "\xC1\xBF", u"\u00C1\u00BF"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
      {"overlong four bytes", "\xF0\x80\x80\x80", u"\u00F0\u0080\u0080\u0080"},
      {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
      {"stray continuation", "a\x80" "b", u"a\u0080b"},
      {"truncated at end", "x\xE2\x82", u"x\u00E2\u0082"},
      {"truncated before ASCII", "\xE2\x82z", u"\u00E2\u0082z"},
      {"lead byte then new lead", "\xC3\xC3\xA9", u"\u00C3\u00E9"},
      {"F5 and FF", "\xF5\xFF", u"\u00F5\u00FF"},
      {"Latin-1 text", "caf\xE9!", u"caf\u00E9!"},
  };
  for (const auto& c : cases) {
    // Show is added because two texts that look alike when printed can differ in their units.
    EXPECT_EQ(FromUtf8(c.bytes), c.expected) << c.name << " got " << Show(FromUtf8(c.bytes));
  }
}

TEST(TextUtf8, RoundTripsEveryNonSurrogateUnit) {
  Text all;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    // Surrogates are left out because they do not come back: U+D800 is written as ED A0 80, which
    // FromUtf8 refuses as a sequence and turns into three units.
    if (u < 0xD800 || u > 0xDFFF) all += static_cast<char16_t>(u);
  }
  EXPECT_EQ(FromUtf8(ToUtf8(all)), all);
}

TEST(TextOperations, AgreeWithObviousDefinitionsOnSmallRandomTexts) {
  // A fixed seed repeats the same rounds on every run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20240611);
  auto random_text = [&](int max_length) {
    Text t(std::uniform_int_distribution<int>(0, max_length)(random), u'a');
    // Three different letters make matches, repeats and overlaps frequent even in short texts. The
    // index stops at 2, before the terminating NUL of the literal.
    for (char16_t& c : t) c = u"ab\u00E9"[std::uniform_int_distribution<int>(0, 2)(random)];
    return t;
  };
  // Texts have at most 8 units, so -4 to 12 reaches past both ends.
  auto small_int = [&] { return std::uniform_int_distribution<int>(-4, 12)(random); };
  for (int round = 0; round < 3000; ++round) {
    // Any of the three may be empty, so the rules for an empty sub are compared as well. The draws
    // share one generator, so changing their order or number changes all later rounds.
    Text text = random_text(8), sub = random_text(3), repl = random_text(2);
    int a = small_int(), b = small_int();
    std::string what = Show(text) + " " + Show(sub) + " " + std::to_string(a) + " " +
                       std::to_string(b);
    ASSERT_EQ(Find(text, sub, a), ref::Find(text, sub, a)) << what;
    // The same two numbers serve as begin and end here and as start and count for Mid below, so
    // reversed ranges and negative counts both occur.
    ASSERT_EQ(Slice(text, a, b), ref::Slice(text, a, b)) << what;
    ASSERT_EQ(Mid(text, a, b), ref::Mid(text, a, b)) << what;
    ASSERT_EQ(ReplaceAll(text, sub, repl), ref::ReplaceAll(text, sub, repl)) << what;
    ASSERT_EQ(SplitText(text, sub), ref::SplitText(text, sub)) << what;
  }
}

}  // namespace
