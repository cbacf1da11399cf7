/*
 * Puts the archive's two record files, a manifest of digests and a log of JSON lines, before
 * outside readers: sha256sum has to accept the one and Python's json module the other. Both
 * programs are run from /usr/bin in the directory that holds the files, and the tests fail without
 * them. Further tests call AppendRecords on files that end in a torn line, were replaced or hit a
 * size limit, and compare the bytes left behind. Tests that write files use a TempDir of their
 * own.
 */
#include "archive/records.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

std::string Digest(std::string_view bytes) {
  Sha256 sha256;
  // In two pieces, as a download hands them over.
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  sha256.Update({data, bytes.size() / 2});
  // The second piece takes the odd byte: 5 bytes go as 2 and 3. An empty file gives two empty
  // pieces.
  sha256.Update({data + bytes.size() / 2, bytes.size() - bytes.size() / 2});
  return sha256.HexDigest();
}

// The casts matter where char is signed: 0xE9 would be negative there and index outside the table.
std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kHex[static_cast<uint8_t>(c) >> 4];
    hex += kHex[static_cast<uint8_t>(c) & 0xF];
  }
  return hex;
}

// The real sha256sum is the judge of the format: it writes, for each file,
// exactly the line ManifestLine gives, and checks every line as OK. A carriage
// return is the one character it escapes and we do not (older sha256sum cannot
// read "\r"): there the check alone decides.
TEST(Records, ManifestLineIsTheLineSha256sumWritesAndChecks) {
  static const struct {
    const char* name;
    std::string path;
    std::string bytes;
    bool written_alike;
  } cases[] = {
      {"plain", "Orvelan/Games/1 - Fast Bitmap.orv", "; code\r\n", true},
      {"empty file", "Tessaric/Empty/2 - .tsq", "", true},
      {"backslash", "Orvelan/Games/3 - a\\b.orv", "x", true},
      {"line feed", "Orvelan/Games/4 - a\nb.orv", "y", true},
      {"backslashes and line feeds", "Orvelan/Games/5 - \\\n\\n.orv", "z", true},
      {"carriage return", "Orvelan/Games/6 - a\rb.orv", "w", false},
      {"UTF-8", "Orvelan/Caf\xc3\xa9/7 - \xe2\x82\xac.orv", std::string(100000, 'q'), true},
  };
  TempDir dir;
  std::string manifest;
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileBytes(dir.Path(c.path), c.bytes)) << c.name;
    const std::string line = ManifestLine(Digest(c.bytes), c.path);
    manifest += line;
    // The line is already in the manifest, so the carriage-return file skips only this comparison
    // and is still checked below.
    if (!c.written_alike) continue;
    // Run inside the directory, so that the name it prints is the relative path given to
    // ManifestLine.
    const RunResult peer = RunCommand({"/usr/bin/sha256sum", "--", c.path}, dir.path());
    ASSERT_EQ(peer.exit_status, 0) << c.name << ": " << peer.err;
    EXPECT_EQ(line, peer.out) << c.name;
  }
  ASSERT_TRUE(WriteFileBytes(dir.Path(kManifestName), manifest));
  // With --strict a badly formed line makes the exit status fail instead of only giving a warning.
  const RunResult check =
      RunCommand({"/usr/bin/sha256sum", "--check", "--strict", kManifestName}, dir.path());
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

// Python's json module reads every line back to the values given; a byte
// that is not part of well-formed UTF-8 reads back as the character of its
// value.
TEST(Records, ProvenanceLineReadsBackThroughPythonJson) {
  // Built byte by byte because it begins with NUL, which would end a literal.
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  all_controls += '\x7f';
  static const struct {
    const char* name;
    std::string etag;
    // Each byte of a malformed sequence becomes a character by itself: C0 AF is read as U+00C0 and
    // U+00AF, which are C3 80 C2 AF in UTF-8.
    std::string read_back;  // as UTF-8
  } cases[] = {
      {"quote, backslash, control", "W/\"a\\\"b\x01\"", "W/\"a\\\"b\x01\""},
      {"every control character", all_controls, all_controls},
      {"well-formed UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
      {"lone byte", "a\xe9z", "a\xc3\xa9z"},
      {"cut-short sequence", "\xe2\x82", "\xc3\xa2\xc2\x82"},
      {"overlong form", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
      {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
  };
  TempDir dir;
  std::string log;
  for (const auto& c : cases) {
    Provenance provenance;
    provenance.path = "Orvelan/Games/\"7\\\" - \xe9.orv";
    provenance.entry = 7;
    provenance.sha256 = std::string(64, 'a');
    // Above 4294967295, so a count cut to 32 bits would not come through.
    provenance.bytes = 12345678901;
    provenance.url = "http://host/codearcs/7.orv";
    provenance.fetched = "2026-12-17T21:59:38.123Z";
    provenance.status = 200;
    provenance.etag = c.etag;
    provenance.last_modified = "Thu, 17 Dec 2026 21:59:38 GMT";
    log += ProvenanceLine(provenance);
  }
  // The url, status and validators stay unset and must be missing from the line, while bytes, also
  // left alone, is written as 0.
  Provenance adopted;
  adopted.path = "Tessaric/A/8 - b.tsq";
  adopted.entry = 8;
  adopted.sha256 = std::string(64, 'b');
  adopted.fetched = "2026-12-17T22:00:00.000Z";
  adopted.adopted = true;
  log += ProvenanceLine(adopted);
  ASSERT_TRUE(WriteFileBytes(dir.Path("provenance.jsonl"), log));

  // Each line: its members in order, string values as hex of their UTF-8.
  const char* script = R"(
import json, sys
for line in open(sys.argv[1], 'rb').read().decode('utf-8').split('\n')[:-1]:
    record = json.loads(line)
    print(' '.join(k + '=' + (v.encode('utf-8').hex() if isinstance(v, str) else json.dumps(v))
                   for k, v in record.items()))
)";
  // Printing strings as hex keeps line feeds and other control characters in the values from
  // breaking up the output, which is split into lines below.
  const RunResult python = RunCommand({"/usr/bin/python3", "-c", script, "provenance.jsonl"},
                                      dir.path());
  ASSERT_EQ(python.exit_status, 0) << python.err;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = python.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(python.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Python keeps members in the order of the line, so the order written is tested too. The lone
    // E9 in the path has become C3 A9, and a record that is not adopted has no such member.
    EXPECT_EQ(lines[i], "path=" + Hex("Orvelan/Games/\"7\\\" - \xc3\xa9.orv") +
                            " entry=7 sha256=" + Hex(std::string(64, 'a')) +
                            " bytes=12345678901 url=" + Hex("http://host/codearcs/7.orv") +
                            " fetched=" + Hex("2026-12-17T21:59:38.123Z") +
                            " status=200 etag=" + Hex(cases[i].read_back) +
                            " last_modified=" + Hex("Thu, 17 Dec 2026 21:59:38 GMT"))
        << cases[i].name;
  }
  EXPECT_EQ(lines.back(), "path=" + Hex("Tessaric/A/8 - b.tsq") + " entry=8 sha256=" +
                              Hex(std::string(64, 'b')) + " bytes=0 fetched=" +
                              Hex("2026-12-17T22:00:00.000Z") + " adopted=true");
}

TEST(Records, AppendStartsANewLineAfterATornOne) {
  TempDir dir;
  const std::string whole = ManifestLine(std::string(64, 'c'), "Orvelan/A/1 - a.orv");
  const std::string torn = std::string(64, 'd') + "  Orvelan/A/2 - ";
  ASSERT_TRUE(WriteFileBytes(dir.Path(kManifestName), whole + torn));
  const std::string next = ManifestLine(std::string(64, 'e'), "Orvelan/A/3 - c.orv");
  // The manifest ends without a line feed and there is no log yet: this append has to end the torn
  // line first, and create the log.
  ASSERT_TRUE(AppendRecords(dir.path(), next, "{\"entry\":3}\n"));
  // Both files now end in a line feed, so no further one may be put in.
  ASSERT_TRUE(AppendRecords(dir.path(), next, "{\"entry\":4}\n"));
  EXPECT_EQ(ReadFileBytes(dir.Path(kManifestName)), whole + torn + "\n" + next + next);
  EXPECT_EQ(ReadFileBytes(dir.Path(kProvenanceName)), "{\"entry\":3}\n{\"entry\":4}\n");
}

// A manifest rewritten through a rename while the run goes on: the next line
// goes to the file now at the path, not to the one it replaced.
TEST(Records, AppendFollowsARecordFileReplacedBetweenAppends) {
  TempDir dir;
  // This append comes before the replacement, so a descriptor kept open from it would still point
  // at the old file and the later line would be missing below.
  ASSERT_TRUE(AppendRecords(dir.path(), ManifestLine(std::string(64, 'a'), "Orvelan/A/1 - a.orv"),
                            "{\"entry\":1}\n"));
  const std::string replacement = ManifestLine(std::string(64, 'b'), "Orvelan/A/2 - b.orv");
  ASSERT_TRUE(WriteFileBytes(dir.Path("manifest.new"), replacement));
  ASSERT_EQ(std::rename(dir.Path("manifest.new").c_str(), dir.Path(kManifestName).c_str()), 0);
  const std::string next = ManifestLine(std::string(64, 'c'), "Orvelan/A/3 - c.orv");
  ASSERT_TRUE(AppendRecords(dir.path(), next, "{\"entry\":3}\n"));
  EXPECT_EQ(ReadFileBytes(dir.Path(kManifestName)), replacement + next);
  EXPECT_EQ(ReadFileBytes(dir.Path(kProvenanceName)), "{\"entry\":1}\n{\"entry\":3}\n");
}

// An append cut short by a file-size limit (in a child process, which takes
// the limit alone): once the limit is lifted, the next record of the same
// process starts on a line of its own.
TEST(Records, AfterAWriteCutShortTheNextRecordStartsItsOwnLine) {
  // Bytes allowed in a file. Both first lines are longer: the manifest line is cut inside its
  // 64-digit digest, the log line after 21 of its 60 p's.
  constexpr rlim_t kLimit = 40;
  TempDir dir;
  const std::string cut = ManifestLine(std::string(64, 'a'), "Orvelan/A/1 - a.orv");
  const std::string cut_provenance = "{\"entry\":1,\"path\":\"" + std::string(60, 'p') + "\"}\n";
  const std::string next = ManifestLine(std::string(64, 'b'), "Orvelan/A/2 - b.orv");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limit = before;
    // Only the soft limit is lowered; with the hard one lowered too, an unprivileged process could
    // not raise it again.
    limit.rlim_cur = kLimit;
    const bool limited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    const bool cut_written = AppendRecords(dir.path(), cut, cut_provenance);
    const bool lifted = setrlimit(RLIMIT_FSIZE, &before) == 0;
    // Still the process of the cut append, so whatever AppendRecords keeps from the failure is in
    // play.
    const bool next_written = AppendRecords(dir.path(), next, "{\"entry\":2}\n");
    // _exit runs no destructors or exit handlers, so the child's copy of dir does nothing to the
    // files the parent is about to read. The exit status carries the result, as a gtest failure in
    // the child would not reach the parent.
    _exit(limited && !cut_written && lifted && next_written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFileBytes(dir.Path(kManifestName)), cut.substr(0, kLimit) + "\n" + next);
  EXPECT_EQ(ReadFileBytes(dir.Path(kProvenanceName)),
            cut_provenance.substr(0, kLimit) + "\n{\"entry\":2}\n");
}

TEST(Records, FetchedTimeIsRfc3339UtcWithMilliseconds) {
  const std::string now = Rfc3339Now();
  ASSERT_EQ(now.size(), 24u) << now;
  // Picks out the fixed characters only: in 2026-12-17T21:59:38.123Z places 4 and 7 are hyphens,
  // 10 is the T, 13 and 16 are colons, 19 is the point and 23 the Z. The length is checked first
  // because substr throws for a start past the end.
  EXPECT_EQ(now.substr(4, 1) + now.substr(7, 1) + now.substr(10, 1) + now.substr(13, 1) +
                now.substr(16, 1) + now.substr(19, 1) + now.substr(23),
            "--T::.Z")
      << now;
}

}  // namespace
