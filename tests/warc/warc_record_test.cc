/*
 * Checks the small functions that WARC records and file names are built from: digests, record ids,
 * dates, URIs and the choice to start a new file. Each call is judged by its return value alone,
 * so the tests share no state and need no files. Results are compared with exact values, except
 * the random ids, which are checked for shape and repeats.
 */
#include "warc/warc_record.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "warc/warc_file.h"

namespace {

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(WarcRecord, Base32IsRfc4648WithPadding) {
  // The test vectors of RFC 4648, section 10.
  static const struct {
    const char* bytes;
    const char* base32;
  } cases[] = {
      {"", ""},
      {"f", "MY======"},
      {"fo", "MZXQ===="},
      {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base32(Bytes(c.bytes)), c.base32) << c.bytes;
}

TEST(WarcRecord, DigestIsTheBase32OfTheDigestBytes) {
  // SHA-256 of "abc".
  EXPECT_EQ(WarcDigest("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
            "sha256:XJ4BNP4PAHH6UQKBIDPF3LRCEOYAGYNDSYLXVHFUCD7WD4QACWWQ====");
}

TEST(WarcRecord, RecordIdsAreRandomVersionFourUuids) {
  // The 4 opening the third group is the version; 8, 9, a or b opening the fourth is the variant.
  const std::regex shape("<urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                         "[0-9a-f]{12}>");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = NewWarcRecordId();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(WarcRecord, DatesAreUtcToTheSecond) {
  // The 987 ms are cut off, not rounded up to :04.
  EXPECT_EQ(WarcDate(std::chrono::system_clock::from_time_t(1797555723) +
                     std::chrono::milliseconds(987)),
            "2026-12-18T01:02:03Z");
  static const struct {
    const char* rfc3339;
    const char* warc;  // "" for none
  } cases[] = {
      {"2026-12-18T09:11:45.123Z", "2026-12-18T09:11:45Z"},
      {"2026-12-18T09:11:45Z", "2026-12-18T09:11:45Z"},
      {"2026-12-18T10:11:45+01:00", "2026-12-18T09:11:45Z"},
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00Z"},
      {"2026-12-18 09:11:45Z", ""},
      {"2026-12-18T09:11:45", ""},
      {"2026-13-18T09:11:45Z", ""},
      {"2026-12-18T09:11:45.Z", ""},
      {"2026-12-18T09:11:45Zjunk", ""},
      {"", ""},
  };
  // An offset is taken off to reach UTC: 10:11:45+01:00 is 09:11:45Z, and 23:30 at -01:00 passes
  // into the next year. value_or lets "" stand for a refused date.
  for (const auto& c : cases) {
    EXPECT_EQ(WarcDateFromRfc3339(c.rfc3339).value_or(""), c.warc) << c.rfc3339;
  }
}

TEST(WarcRecord, UrisStayOnTheirLine) {
  // CR and LF become %0D%0A, so a URI cannot start a header line of its own. A % already there is
  // kept, so %41 is not escaped twice.
  EXPECT_EQ(WarcUri("http://h/a b\r\nX: y\x7f\xc3\xa9"), "http://h/a%20b%0D%0AX:%20y%7F%C3%A9");
  EXPECT_EQ(WarcUri("http://h/entry?id=5&x=%41"), "http://h/entry?id=5&x=%41");
}

TEST(WarcFile, ANewFileStartsBeforeOneWouldPassTheBound) {
  static const struct {
    const char* name;
    uint64_t file, warcinfo, record;
    bool starts_new;
  } cases[] = {
      {"fits exactly", kWarcFileBound - 100, 500, 100, false},
      {"one byte over", kWarcFileBound - 100, 500, 101, true},
      {"only the warcinfo yet", 500, 500, kWarcFileBound, false},
      {"small file, small record", 10'000, 500, 1'000, false},
  };
  // File and record together may equal the bound but not pass it. A file holding its warcinfo
  // alone takes even a record as large as the bound, since a new file would have no more room.
  for (const auto& c : cases) {
    EXPECT_EQ(StartsNewWarcFile(c.file, c.warcinfo, c.record), c.starts_new) << c.name;
  }
  EXPECT_EQ(WarcFileName("20261218T010203Z", 7), "archive-mirror-20261218T010203Z-00007.warc.gz");
}

}  // namespace
