// Whole runs with --warc, their WARC files read back by tools no one here
// wrote: warcio's parser (every record, its digests recomputed) and its
// cdx-index, sha256sum -c and archive-verify over the manifest.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/records.h"
#include "support/archive_site.h"
#include "support/nginx_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"
#include "support/warc_reader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kHostUri = std::string("http://") + TEST_ARCHIVE_HOST;
const std::string kWarcio = std::string(SOURCE_DIR) + "/tests/npm/node_modules/warcio/dist/cli.js";

// The WARC files in dir/warc, closed ones or those still ".open", in name order.
std::vector<std::string> WarcFiles(const std::string& dir, bool open = false) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir + "/warc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(open ? ".warc.gz.open" : ".warc.gz")) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// "sha256:BASE32" of bytes.
std::string Digest(std::string_view bytes) {
  Sha256 sha;
  sha.Update({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  const std::string hex = sha.HexDigest();
  std::string raw;
  for (size_t i = 0; i < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out = "sha256:";
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : raw) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) out += kAlphabet[(buffer >> (bits -= 5)) & 31];
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  while ((out.size() - 7) % 8 != 0) out += '=';
  return out;
}

// warcio reads the body of a response without Content-Length or chunked
// coding (one that runs to the host's close) as empty; its payload is the
// rest of the block. None for a framed response.
std::optional<std::string> UnframedPayloadDigest(const std::string& block) {
  const size_t end = block.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  std::string head = block.substr(0, end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("\ncontent-length:") != std::string::npos ||
      head.find("\ntransfer-encoding:") != std::string::npos) {
    return std::nullopt;
  }
  return Digest(std::string_view(block).substr(end + 4));
}

// Every record of the run's closed files, read by warcio, each with its block
// digest and (for HTTP responses) its payload digest recomputed and compared.
std::vector<WarcioRecord> ReadCaptures(const std::string& dir) {
  EXPECT_EQ(WarcFiles(dir, /*open=*/true), std::vector<std::string>()) << "a file left open";
  const std::vector<std::string> files = WarcFiles(dir);
  EXPECT_FALSE(files.empty());
  std::optional<std::vector<WarcioRecord>> records = ReadWithWarcio(files);
  if (!records) return {};
  for (const WarcioRecord& record : *records) {
    SCOPED_TRACE(record.file + " at " + std::to_string(record.offset) + ": " + record.type + " " +
                 record.Header("WARC-Target-URI"));
    EXPECT_EQ(record.Header("WARC-Block-Digest"), record.block_digest);
    if (record.type == "response" && record.Header("WARC-Truncated").empty()) {
      EXPECT_EQ(record.Header("WARC-Payload-Digest"),
                UnframedPayloadDigest(record.block).value_or(record.payload_digest.value_or("")));
    }
  }
  return *records;
}

// The records of a type for a target ("/codearcs/..."), in order.
std::vector<const WarcioRecord*> RecordsFor(const std::vector<WarcioRecord>& records,
                                            const std::string& type, const std::string& target) {
  std::vector<const WarcioRecord*> found;
  for (const WarcioRecord& record : records) {
    if (record.type == type && record.Header("WARC-Target-URI") == kHostUri + target) {
      found.push_back(&record);
    }
  }
  return found;
}

// The URLs warcio's cdx-index lists for the files.
std::set<std::string> IndexedUrls(const std::vector<std::string>& files) {
  std::vector<std::string> argv = {"/usr/bin/node", kWarcio, "cdx-index"};
  argv.insert(argv.end(), files.begin(), files.end());
  const RunResult index = RunCommand(argv);
  EXPECT_EQ(index.exit_status, 0) << index.err;
  std::set<std::string> urls;
  std::istringstream lines(index.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t json = line.find('{');
    if (json == std::string::npos) continue;
    const nlohmann::json object = nlohmann::json::parse(line.substr(json), nullptr, false);
    if (object.is_object() && object.contains("url")) urls.insert(object["url"].get<std::string>());
  }
  return urls;
}

// The provenance lines of dir's archive that record files.
std::vector<nlohmann::json> FileRecords(const std::string& dir) {
  std::vector<nlohmann::json> lines;
  std::ifstream log(dir + "/provenance.jsonl");
  for (std::string line; std::getline(log, line);) {
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_object() && object.contains("sha256")) lines.push_back(std::move(object));
  }
  return lines;
}

// Each file record names the response or revisit record that brought the file.
void ExpectFilesLeadToTheirCaptures(const std::string& dir,
                                    const std::vector<WarcioRecord>& records) {
  const std::vector<nlohmann::json> lines = FileRecords(dir);
  EXPECT_FALSE(lines.empty());
  for (const nlohmann::json& line : lines) {
    SCOPED_TRACE(line.dump());
    ASSERT_TRUE(line.contains("warc"));
    const std::string file = line["warc"]["file"].get<std::string>();
    const uint64_t offset = line["warc"]["offset"].get<uint64_t>();
    const auto record = std::find_if(records.begin(), records.end(), [&](const WarcioRecord& r) {
      return fs::path(r.file).filename() == file && r.offset == offset;
    });
    ASSERT_NE(record, records.end()) << "no record there";
    EXPECT_TRUE(record->type == "response" || record->type == "revisit") << record->type;
    EXPECT_EQ(record->Header("WARC-Target-URI"), line["url"].get<std::string>());
  }
}

// sha256sum -c and archive-verify pass over the manifest, which lists every
// closed WARC file.
void ExpectTheManifestCoversTheWarc(const std::string& dir) {
  const RunResult sums = RunCommand({"/usr/bin/sha256sum", "-c", "--quiet", "manifest-sha256.txt"}, dir);
  EXPECT_EQ(sums.exit_status, 0) << sums.out << sums.err;
  const std::optional<std::string> manifest = ReadFileBytes(dir + "/manifest-sha256.txt");
  ASSERT_TRUE(manifest);
  for (const std::string& file : WarcFiles(dir)) {
    EXPECT_NE(manifest->find("  warc/" + fs::path(file).filename().string() + "\n"),
              std::string::npos)
        << file;
  }
  const RunResult verify = RunCommand({ARCHIVE_VERIFY_EXE, dir});
  EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;
}

// --- The scripted host -----------------------------------------------------

using After = ScriptedSite::After;

const std::string kCategory = kIndexPath + "?cat=2";
std::string SourceTarget(int n) { return "/codearcs/files/" + std::to_string(n) + ".orv"; }
std::string Page(int n) {
  return EntryPageResponse("2>Tools", "files/" + std::to_string(n) + ".orv", true,
                           "; Title: T" + std::to_string(n));
}
std::string Source(int n) {
  return PlainResponse("HTTP/1.1 200 OK", {"ETag: \"e" + std::to_string(n) + "\""},
                       "; Title: T" + std::to_string(n) + "\r\ncode\r\n");
}
const std::string kRefusal =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 0\r\nContent-Length: 4\r\n\r\nbusy";
const std::string kNotModified = "HTTP/1.1 304 Not Modified\r\nETag: \"e1\"\r\n\r\n";

// A site of entries 1, 2, 3 and 6 (4 and 5 are on the skip list): entry 1
// is refused once, then answered; entry 3's page is cut by the host's close
// the first time, with entry 6's request in flight behind it; source 2 is cut short every time; source 1 answers a
// conditional request with 304, and the others send the same bytes each time.
class WarcScripted : public ::testing::Test {
 protected:
  WarcScripted() {
    site_.Route(kIndexPath, BarePageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"), After::kFin);
    site_.Route(kCategory, BarePageResponse("<a href=codearcs.php?code=6>last</a>\n"), After::kFin);
    site_.Route(EntryTarget(1), kRefusal);
    for (int n : {1, 2, 3, 6}) {
      if (n == 3) site_.Route(EntryTarget(3), cut_page_, After::kFin);
      site_.Route(EntryTarget(n), Page(n));
    }
    site_.Route(SourceTarget(1), Source(1));
    site_.Route(SourceTarget(1), [](HostConnection& c, const std::string& head) {
      return c.Send(head.find("If-None-Match: \"e1\"") != std::string::npos ? kNotModified : Source(1));
    });
    site_.Route(SourceTarget(2), cut_source_, After::kFin);
    site_.Route(SourceTarget(3), Source(3));
    site_.Route(SourceTarget(6), Source(6));
  }

  RunResult Mirror(const std::vector<std::string>& arguments, RunOptions options = {}) {
    options.input = "\n";
    std::vector<std::string> argv = {CopyProgram(dir_.path()).value_or("")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv, dir_.path(), options);
  }

  // The response records of a target, their blocks and truncations in order.
  static std::vector<std::pair<std::string, std::string>> Responses(
      const std::vector<WarcioRecord>& records, const std::string& target) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const WarcioRecord* r : RecordsFor(records, "response", target)) {
      found.emplace_back(r->block, r->Header("WARC-Truncated"));
    }
    return found;
  }

  const std::string cut_page_ = Page(3).substr(0, Page(3).size() - 20);
  const std::string cut_source_ =
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n; Title: T2\r\n";
  TempDir dir_;
  ScriptedSite site_;
};

// A refusal then an answer, a pipelined page cut by the host, a source cut
// short: each exchange is captured with the bytes the host sent, a cut one
// as truncated by the disconnect; a request that got no byte back is not.
TEST_F(WarcScripted, RefusalsCutsAndPipelinedRequestsAreCapturedAsTheyCame) {
  const RunResult run = Mirror({"--warc"});
  EXPECT_EQ(run.exit_status, 1) << "source 2 was cut short\n" << run.out;
  const std::vector<WarcioRecord> records = ReadCaptures(dir_.path());
  using Blocks = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Responses(records, kIndexPath),
            (Blocks{{BarePageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"), ""}}));
  EXPECT_EQ(Responses(records, EntryTarget(1)), (Blocks{{kRefusal, ""}, {Page(1), ""}}));
  EXPECT_EQ(Responses(records, EntryTarget(2)), (Blocks{{Page(2), ""}}));
  EXPECT_EQ(Responses(records, EntryTarget(3)), (Blocks{{cut_page_, "disconnect"}}))
      << "lost to the dropped connection until the next run";
  EXPECT_EQ(Responses(records, EntryTarget(6)), (Blocks{{Page(6), ""}}))
      << "the request in flight behind the cut got nothing back; asked again, it was answered";
  EXPECT_EQ(Responses(records, SourceTarget(2)), (Blocks{{cut_source_, "disconnect"}}));
  for (int n : {1, 6}) EXPECT_EQ(Responses(records, SourceTarget(n)), (Blocks{{Source(n), ""}}));
  size_t responses = 0;
  for (const WarcioRecord& r : records) responses += r.type == "response";
  EXPECT_EQ(responses, site_.targets().size()) << "one per request the host read";
  ExpectFilesLeadToTheirCaptures(dir_.path(), records);
  const std::set<std::string> indexed = IndexedUrls(WarcFiles(dir_.path()));
  for (const std::string& target : site_.targets()) {
    EXPECT_TRUE(indexed.contains(kHostUri + target)) << target;
  }
  ExpectTheManifestCoversTheWarc(dir_.path());
}

// On a refresh, a 304 is a revisit of the file's capture (server not
// modified), and a 200 with the archived file's bytes a revisit by payload.
TEST_F(WarcScripted, ARefreshCapturesUnchangedSourcesAsRevisits) {
  ASSERT_EQ(Mirror({"--warc"}).exit_status, 1);
  const std::vector<nlohmann::json> first = FileRecords(dir_.path());
  const RunResult refresh = Mirror({"--refresh", "--warc"});
  EXPECT_EQ(refresh.exit_status, 1) << refresh.out;
  const std::vector<WarcioRecord> records = ReadCaptures(dir_.path());
  const struct {
    int source;
    std::string profile;
  } cases[] = {
      {1, "http://netpreserve.org/warc/1.1/revisit/server-not-modified"},
      {6, "http://netpreserve.org/warc/1.1/revisit/identical-payload-digest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SourceTarget(c.source));
    const std::vector<const WarcioRecord*> revisits = RecordsFor(records, "revisit", SourceTarget(c.source));
    ASSERT_EQ(revisits.size(), 1u);
    EXPECT_EQ(revisits[0]->Header("WARC-Profile"), c.profile);
    EXPECT_EQ(revisits[0]->Header("WARC-Refers-To-Target-URI"), kHostUri + SourceTarget(c.source));
    const auto line = std::find_if(first.begin(), first.end(), [&](const nlohmann::json& l) {
      return l["url"] == kHostUri + SourceTarget(c.source);
    });
    ASSERT_NE(line, first.end());
    EXPECT_EQ(revisits[0]->Header("WARC-Refers-To-Date").substr(0, 19),
              (*line)["fetched"].get<std::string>().substr(0, 19));
    const std::string head = c.source == 1 ? kNotModified : Source(6).substr(0, Source(6).find("\r\n\r\n") + 4);
    EXPECT_EQ(revisits[0]->block, head) << "the status and header lines only";
  }
  ExpectTheManifestCoversTheWarc(dir_.path());
}

// A run killed while its WARC file is open leaves it ".open"; the next --warc
// run cuts it after its last whole record and closes it, and every closed
// file reads back.
TEST_F(WarcScripted, AKilledRunsOpenFileIsRepairedByTheNext) {
  RunOptions kill;
  kill.kill_when = [&] {
    return site_.host().WaitForTarget(SourceTarget(2), std::chrono::milliseconds(0)) &&
           !WarcFiles(dir_.path(), /*open=*/true).empty();
  };
  const RunResult killed = Mirror({"--warc"}, kill);
  ASSERT_TRUE(killed.killed) << killed.out;
  EXPECT_EQ(WarcFiles(dir_.path(), /*open=*/true).size(), 1u);
  const RunResult next = Mirror({"--warc"});
  EXPECT_EQ(next.exit_status, 1) << next.out;
  EXPECT_EQ(WarcFiles(dir_.path()).size(), 2u) << "the repaired file and the new one";
  ReadCaptures(dir_.path());
  ExpectTheManifestCoversTheWarc(dir_.path());
}

// --- Stock nginx -----------------------------------------------------------

class WarcNginx : public NginxSite {
 protected:
  // The request targets nginx logged, in order.
  std::vector<std::string> LoggedTargets() {
    std::vector<std::string> targets;
    std::ifstream log(dir_.Path("nginx") + "/access.log");
    const std::regex request("\"GET ([^ ]+) HTTP/1\\.[01]\"");
    for (std::string line; std::getline(log, line);) {
      std::smatch match;
      if (std::regex_search(line, match, request)) targets.push_back(match[1]);
    }
    return targets;
  }

  // The SHA-256 (hex) of each target's body as curl gets it from the host now,
  // transfer coding removed.
  std::map<std::string, std::string> BodyDigests(const std::set<std::string>& targets) {
    std::string script = "for t in";
    for (const std::string& target : targets) script += " '" + target + "'";
    script += "; do printf '%s ' \"$t\"; curl -s --http1.1 \"" + kHostUri +
              "$t\" | sha256sum | cut -c1-64; done";
    const RunResult run = RunCommand({"/bin/bash", "-c", script});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, std::string> digests;
    std::istringstream lines(run.out);
    for (std::string target, digest; lines >> target >> digest;) digests[target] = digest;
    return digests;
  }
};

// Every exchange nginx logged is captured as a response, with the body nginx
// serves for it; every file leads to its capture; cdx-index lists every URL;
// the archive itself is what a run without --warc leaves.
TEST_P(WarcNginx, EveryExchangeIsCapturedWithTheHostsBytes) {
  ASSERT_NO_FATAL_FAILURE(Serve(24, 38));
  const RunResult run = Mirror({}, {"--warc"});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const RunResult check = Check();
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;

  const std::string dir = dir_.Path("mirror");
  const std::vector<WarcioRecord> records = ReadCaptures(dir);
  const std::vector<std::string> logged = LoggedTargets();
  ASSERT_FALSE(logged.empty());
  std::map<std::string, size_t> asked;
  for (const std::string& target : logged) ++asked[target];
  std::set<std::string> targets;
  size_t responses = 0;
  for (const WarcioRecord& record : records) {
    if (record.type != "response") continue;
    ++responses;
    const std::string uri = record.Header("WARC-Target-URI");
    ASSERT_TRUE(uri.starts_with(kHostUri)) << uri;
    targets.insert(uri.substr(kHostUri.size()));
    EXPECT_EQ(record.Header("WARC-Truncated"), "") << uri;
  }
  EXPECT_EQ(responses, logged.size()) << "one response per exchange the host logged";
  for (const auto& [target, count] : asked) {
    EXPECT_EQ(RecordsFor(records, "response", target).size(), count) << target;
    EXPECT_EQ(RecordsFor(records, "request", target).size(), count) << target;
  }
  const std::map<std::string, std::string> bodies = BodyDigests(targets);
  for (const std::string& target : targets) {
    for (const WarcioRecord* record : RecordsFor(records, "response", target)) {
      EXPECT_EQ(record->payload_sha256.value_or(""), bodies.at(target)) << target;
    }
  }
  ExpectFilesLeadToTheirCaptures(dir, records);
  const std::set<std::string> indexed = IndexedUrls(WarcFiles(dir));
  for (const std::string& target : targets) {
    EXPECT_TRUE(indexed.contains(kHostUri + target)) << target << " missing from cdx-index";
  }
  ExpectTheManifestCoversTheWarc(dir);
}

INSTANTIATE_TEST_SUITE_P(StockHost, WarcNginx, ::testing::Values(false));

}  // namespace
