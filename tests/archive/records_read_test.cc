// Reading the archive's records back: manifest lines as sha256sum writes and
// reads them, and the path and fetch time of provenance lines.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/records.h"
#include "archive/records_index.h"
#include "support/temp_dir.h"

namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The same 64 digits in upper case, which have to read back as kDigest.
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// A backslash before the digest turns escapes on: a doubled backslash then stands for one,
// backslash and n for a line feed, and any other use of it makes the line unreadable. Without that
// mark, backslashes in the path are plain characters. A space and then a space or an asterisk
// follow the digest, and the final line feed may be missing.
TEST(RecordsRead, ManifestLinesReadAsSha256sumReadsThem) {
  static const struct {
    const char* name;
    std::string line;
    std::optional<std::string> path;  // none: not a manifest line
  } cases[] = {
      {"text mode", kDigest + "  Orvelan/G/1 - A.orv\n", "Orvelan/G/1 - A.orv"},
      {"binary mode", kDigest + " *Orvelan/G/1 - A.orv", "Orvelan/G/1 - A.orv"},
      {"upper-case digest", kUpper + "  a", "a"},
      {"backslash kept in a plain line", kDigest + "  a\\nb", "a\\nb"},
      {"escaped backslash and line feed", "\\" + kDigest + "  a\\\\b\\nc", "a\\b\nc"},
      {"unknown escape", "\\" + kDigest + "  a\\tb", std::nullopt},
      {"escape cut off", "\\" + kDigest + "  a\\", std::nullopt},
      {"no name", kDigest + "  ", std::nullopt},
      {"one space", kDigest + " a", std::nullopt},
      {"short digest", kDigest.substr(1) + "  a", std::nullopt},
      {"not hex", "g" + kDigest.substr(1) + "  a", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<ManifestRecord> record = ParseManifestLine(c.line);
    ASSERT_EQ(record.has_value(), c.path.has_value()) << c.name;
    if (!record) continue;
    EXPECT_EQ(record->path, *c.path) << c.name;
    EXPECT_EQ(record->sha256, kDigest) << c.name;
  }
}

TEST(RecordsRead, ManifestReadsBackWhatIsWrittenAndSkipsATornLastLine) {
  // The last two hold a backslash and a line feed. Left unescaped, the line feed would split its
  // record in two.
  const std::vector<std::string> paths = {"Orvelan/G/1 - A.orv", "T/back\\slash", "T/line\nfeed"};
  std::string text;
  for (const std::string& path : paths) text += ManifestLine(kDigest, path);
  text += "not a line\n" + ManifestLine(kDigest, "torn");
  // Only the line feed goes. ParseManifestLine would still accept what is left, so it is
  // ParseManifest that has to leave out a last line without an end, whose path may be cut short.
  text.pop_back();
  const std::vector<ManifestRecord> records = ParseManifest(text);
  ASSERT_EQ(records.size(), paths.size()) << text;
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(records[i].path, paths[i]);
}

TEST(RecordsRead, ProvenanceGivesPathAndFetchTimeOfWhatIsWritten) {
  Provenance written;
  // Quote, backslash and a control byte, which JSON cannot hold raw in a string, beside UTF-8
  // characters of two and four bytes.
  written.path = "Orvelan/\"q\"\\/\x01 \xc3\xa9\xf0\x9f\x98\x80.orv";
  written.fetched = "2026-12-17T21:59:38.123Z";
  written.etag = "\"x\\\"\x7f";
  written.url = "http://h/a?b";
  written.status = 200;
  std::string line = ProvenanceLine(written);
  ASSERT_TRUE(line.ends_with("\n"));
  line.pop_back();
  const std::optional<Provenance> read = ParseProvenanceLine(line);
  ASSERT_TRUE(read) << line;
  EXPECT_EQ(read->path, written.path);
  EXPECT_EQ(read->fetched, written.fetched);
  EXPECT_EQ(read->etag, written.etag);
  EXPECT_EQ(read->url, written.url);
  EXPECT_EQ(read->status, written.status);

  static const struct {
    const char* name;
    std::string line;
    std::optional<std::string> path;
  } cases[] = {
      {"surrogate pair", R"({"fetched":"t","path":"\ud83d\ude00\u00e9"})", "\xf0\x9f\x98\x80\xc3\xa9"},
      {"spaces and a null", R"( { "path" : "p" , "x" : null , "fetched" : "t" } )", "p"},
      {"no fetch time", R"({"path":"p"})", std::nullopt},
      {"lone low surrogate", R"({"path":"\udc00","fetched":"t"})", std::nullopt},
      {"high surrogate without its low one", R"({"path":"\ud83d\u0041","fetched":"t"})",
       std::nullopt},
      {"raw control character", "{\"path\":\"a\tb\",\"fetched\":\"t\"}", std::nullopt},
      {"text after the object", R"({"path":"p","fetched":"t"}x)", std::nullopt},
      {"unterminated", R"({"path":"p","fetched":"t)", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Provenance> fetch = ParseProvenanceLine(c.line);
    ASSERT_EQ(fetch.has_value(), c.path.has_value()) << c.name;
    if (fetch) {
      EXPECT_EQ(fetch->path, *c.path) << c.name;
    }
  }
}

// A validator goes back to the host as the bytes it sent: a lone byte and
// the same character in UTF-8 are written differently and read back apart.
TEST(RecordsRead, ValidatorsReadBackAsTheBytesTheHostSent) {
  static const struct {
    const char* name;
    std::string etag;
    // False means that the validators alone are lost: the record still reads, with etag and
    // last_modified absent.
    bool readable;
  } cases[] = {
      {"plain", "\"abc\"", true},
      {"control byte", "\"a\x01\"", true},
      {"lone 0xE9", "\"caf\xe9\"", true},
      {"UTF-8 e-acute", "\"caf\xc3\xa9\"", true},
      {"UTF-8 beside a lone byte", "\"\xc3\xa9\xe9\"", false},
  };
  for (const auto& c : cases) {
    Provenance written;
    written.path = "Orvelan/G/1 - T.orv";
    written.fetched = "t";
    written.etag = c.etag;
    // The same bytes go into both validators, so each row tries the two fields.
    written.last_modified = c.etag;
    std::string line = ProvenanceLine(written);
    line.pop_back();
    const std::optional<Provenance> read = ParseProvenanceLine(line);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->etag, c.readable ? std::optional(c.etag) : std::nullopt) << c.name;
    EXPECT_EQ(read->last_modified, read->etag) << c.name;
  }
}

// The scan of a log reads each line's members as the reader of one line
// does: the last member of a name counts, one of another type counts as
// absent, and members of nested values are not the line's.
TEST(RecordsRead, ScanReadsEachLineAsOneLineIsRead) {
  static const struct {
    const char* name;
    std::string line;
    const char* state;  // "gone"/"returned" for an entry state line; null for a file record or nothing
  } cases[] = {
      {"file record, lone byte in its path",
       R"({"path":"Orvelan/G/1 - caf\u00e9.orv","entry":1,"sha256":"d","bytes":9,"fetched":"t","status":200,"adopted":true})",
       nullptr},
      {"history line",
       R"({"path":".history/S/O/2.orv","entry":2,"sha256":"d","fetched":"t","superseded":"s","by":"O/2.orv","moved_from":"m","moved":"n"})",
       nullptr},
      {"a later member of a name counts",
       R"({"path":"a/3.orv","path":"b/3.orv","entry":3,"entry":4,"sha256":"d","fetched":"t"})", nullptr},
      {"a later member of another type counts as absent",
       R"({"path":"a/5.orv","entry":5,"sha256":"d","fetched":"t","by":"x","by":7,"superseded":"s","superseded":{"a":"b"}})",
       nullptr},
      {"nested members are not the line's",
       R"({"path":"a/6.orv","x":{"path":"b/6.orv","by":"c"},"y":["by"],"entry":6,"sha256":null,"fetched":"t"})",
       nullptr},
      {"an entry that is not an integer", R"({"path":"a/7.orv","entry":7.5,"sha256":"d","fetched":"t"})",
       nullptr},
      {"no fetch time", R"({"path":"a/8.orv","entry":8,"sha256":"d"})", nullptr},
      {"not an object", R"(["path","a/9.orv"])", nullptr},
      {"not JSON", R"({"path":"a/10.orv",)", nullptr},
      {"gone", R"({"path":"a/11.orv","entry":11,"gone":"g","reason":"no code"})", "gone"},
      {"returned", R"({"path":"a/12.orv","entry":12,"returned":"r"})", "returned"},
      {"gone without an entry number", R"({"path":"a/13.orv","entry":"13","gone":"g"})", nullptr},
  };
  TempDir dir;
  std::string log;
  for (const auto& c : cases) log += c.line + "\n";
  ASSERT_TRUE(WriteFileBytes(dir.Path(kProvenanceName), log));
  std::vector<std::pair<Provenance, uint64_t>> files;
  std::vector<EntryState> states;
  // File records go to the first callback, with the byte offset of their line, and entry states to
  // the second. Lines that are neither must reach no callback. Both callbacks copy what they are
  // given, for the comparison below.
  ScanProvenanceLog(
      dir.path(), [&](Provenance& record, uint64_t offset) { files.emplace_back(record, offset); },
      [&](EntryState& state) { states.push_back(state); });
  // Start of the current row's line in the log. It has to grow for each row, also for those the
  // scan passes over, by the line's size and one for the line feed.
  uint64_t offset = 0;
  // Positions in files and states. They move on only at rows that should have given a record, so a
  // missing or surplus one shifts the comparison or shows in the counts at the end.
  size_t file = 0, state = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Provenance> read = ParseProvenanceLine(c.line);
    if (c.state) {
      // Stops the test before the index runs past the end when the scan gave too few.
      ASSERT_LT(state, states.size());
      const EntryState& found = states[state++];
      EXPECT_EQ(found.gone, std::string(c.state) == "gone");
      EXPECT_EQ(found.path, "a/" + std::to_string(found.entry) + ".orv");
      EXPECT_EQ(found.entry, found.gone ? 11 : 12);
      EXPECT_EQ(found.time, found.gone ? "g" : "r");
      EXPECT_EQ(found.reason, found.gone ? "no code" : "");
    } else if (read && c.line.find("\"sha256\"") != std::string::npos) {
      // Reached by rows that the one-line reader accepts and that name a digest, even a null one.
      // That reader supplies the expected values: in the row with two paths and two entries, both
      // readers should settle on b/3.orv and 4.
      ASSERT_LT(file, files.size());
      const auto& [found, at] = files[file++];
      EXPECT_EQ(at, offset);
      EXPECT_EQ(found.path, read->path);
      EXPECT_EQ(found.entry, read->entry);
      EXPECT_EQ(found.sha256, read->sha256);
      EXPECT_EQ(found.bytes, read->bytes);
      EXPECT_EQ(found.fetched, read->fetched);
      EXPECT_EQ(found.status, read->status);
      EXPECT_EQ(found.adopted, read->adopted);
      EXPECT_EQ(found.superseded, read->superseded);
      EXPECT_EQ(found.by, read->by);
      EXPECT_EQ(found.moved_from, read->moved_from);
      EXPECT_EQ(found.moved, read->moved);
      EXPECT_FALSE(found.url);
    }
    offset += c.line.size() + 1;
  }
  // Nothing may be left over: a record that no row accounts for would make these differ.
  EXPECT_EQ(file, files.size());
  EXPECT_EQ(state, states.size());
  // Fixed counts, since two readers that both found nothing would agree as well. The first six
  // rows are the file records.
  EXPECT_EQ(file, 6u);
  EXPECT_EQ(state, 2u);
}

}  // namespace
