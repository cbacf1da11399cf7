// A --warc run's capture replayed by a tool no one here wrote: ReplayWeb.page
// (tests/npm), served from the loopback, opens the run's WARC file in
// Debian's headless Chromium (driven by replay-warc.mjs beside this file),
// with the host stopped, and shows an entry page and a source file with the
// bytes the host served. A missing browser or viewer fails the test: install
// them with scripts/install-deps tests.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archive_site.h"
#include "support/browser.h"
#include "support/nginx_site.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kHostUri = std::string("http://") + TEST_ARCHIVE_HOST;
const std::string kViewer = std::string(SOURCE_DIR) + "/tests/npm/node_modules/replaywebpage";
const std::string kReplay = std::string(SOURCE_DIR) + "/tests/browser/replay-warc.mjs";

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The lines of text (split at CR LF, LF or a lone CR) that are not empty and
// hold only printable ASCII, so show as they are in any character set.
std::vector<std::string> AsciiLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  const auto end_line = [&] {
    const bool ascii =
        std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; });
    if (ascii && line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
    line.clear();
  };
  for (char c : text) {
    if (c == '\r' || c == '\n') end_line();
    else line += c;
  }
  end_line();
  return lines;
}

class WarcReplay : public NginxSite {
 protected:
  // The body the host serves for target now, transfer coding removed.
  std::string HostBody(const std::string& target) {
    const RunResult get = RunCommand({"/usr/bin/curl", "-s", "--http1.1", kHostUri + target});
    EXPECT_EQ(get.exit_status, 0) << target << ": " << get.err;
    return get.out;
  }
};

// An entry page and its source file, replayed from the run's WARC file with
// the host stopped: the viewer serves each with the host's bytes, and shows
// the source's lines both in the page's listing and as the file.
TEST_P(WarcReplay, AnEntryPageAndItsSourceShowTheHostsBytes) {
  const std::optional<std::string> browser = FindBrowser();
  ASSERT_TRUE(browser) << "no headless Chromium: install it with scripts/install-deps tests";
  ASSERT_TRUE(fs::exists(kViewer + "/sw.js")) << "no ReplayWeb.page in tests/npm: "
                                                 "run scripts/install-deps tests";
  ASSERT_NO_FATAL_FAILURE(Serve(3, 38));
  const RunResult run = Mirror({}, {"--warc"});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  // The first file the run archived: its entry page and its source.
  std::optional<nlohmann::json> file;
  std::istringstream log(ReadFileBytes(dir_.Path("mirror/provenance.jsonl")).value_or(""));
  for (std::string line; !file && std::getline(log, line);) {
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_object() && object.contains("sha256")) file = object;
  }
  ASSERT_TRUE(file) << "no file archived";
  const std::string source_uri = (*file)["url"].get<std::string>();
  ASSERT_TRUE(source_uri.starts_with(kHostUri)) << source_uri;
  const std::string page = kEntryPrefix + std::to_string((*file)["entry"].get<int>());
  const std::string source = source_uri.substr(kHostUri.size());
  const std::map<std::string, std::string> served = {{page, HostBody(page)},
                                                     {source, HostBody(source)}};
  StopHost();  // what shows now can only come from the WARC file

  std::vector<std::string> warcs;
  for (const auto& entry : fs::directory_iterator(dir_.Path("mirror/warc"))) {
    if (entry.path().string().ends_with(".warc.gz")) warcs.push_back(entry.path().string());
  }
  ASSERT_EQ(warcs.size(), 1u);
  fs::create_directories(TEST_OUTPUT_DIR);
  const std::string shot = std::string(TEST_OUTPUT_DIR) + "/warc-replay.png";
  RunOptions options;
  options.timeout = std::chrono::seconds(200);
  const RunResult replay = RunCommand({"/usr/bin/node", kReplay, *browser, kViewer, warcs[0], shot,
                                       kHostUri + page, kHostUri + source},
                                      "", options);
  ASSERT_EQ(replay.exit_status, 0) << replay.err;

  std::map<std::string, nlohmann::json> shown;
  std::istringstream lines(replay.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line;
    shown[object["url"].get<std::string>().substr(kHostUri.size())] = object;
  }
  const std::vector<std::string> listing = AsciiLines(served.at(source));
  ASSERT_GT(listing.size(), 5u);
  for (const auto& [target, body] : served) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(shown.contains(target)) << replay.out;
    EXPECT_EQ(FromHex(shown[target]["bytes"].get<std::string>()), body);
    const std::string text = shown[target]["text"].get<std::string>();
    for (const std::string& line : listing) {
      EXPECT_NE(text.find(line), std::string::npos) << "not shown: " << line << "\nshown:\n"
                                                    << text;
    }
  }
  std::error_code error;
  EXPECT_GT(fs::file_size(shot, error), 0u) << shot << ": " << error.message();
}

INSTANTIATE_TEST_SUITE_P(StockHost, WarcReplay, ::testing::Values(false));

}  // namespace
