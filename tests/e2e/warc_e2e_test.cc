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
      EXPECT_EQ(record.Header("WARC-Payload-Digest"), record.payload_digest);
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
