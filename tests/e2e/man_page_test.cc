// The manual pages in docs/man/: each is clean roff by two linters (mandoc's
// and groff's) and names every option its command's --help prints. The
// linters come from Debian's mandoc and groff-base (scripts/install-deps tests).
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/program_run.h"

namespace {

bool IsOptionChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Every "--name" in the text (a letter after the dashes), once each.
std::set<std::string> OptionsIn(std::string_view text) {
  std::set<std::string> options;
  for (size_t at = text.find("--"); at != std::string_view::npos; at = text.find("--", at + 2)) {
    if (at + 2 >= text.size() || text[at + 2] < 'a' || text[at + 2] > 'z') continue;
    size_t end = at + 2;
    while (end < text.size() && IsOptionChar(text[end])) ++end;
    options.emplace(text.substr(at, end - at));
    at = end - 2;
  }
  return options;
}

// The page as mandoc renders it for a terminal, without the overstrikes that
// make bold and underlined text.
std::string RenderedText(const std::string& page) {
  const RunResult run = RunCommand({"/usr/bin/mandoc", "-T", "ascii", page});
  EXPECT_EQ(run.exit_status, 0) << page << ": " << run.err;
  std::string text;
  for (char c : run.out) {
    if (c == '\b') {
      if (!text.empty()) text.pop_back();
      continue;
    }
    text += c;
  }
  return text;
}

TEST(ManualPage, EachIsLintCleanAndNamesEveryOptionItsCommandsHelpPrints) {
  static const struct {
    const char* name;
    const char* exe;
  } cases[] = {
      {"archive-mirror", ARCHIVE_MIRROR_EXE},
      {"archive-catalogue", ARCHIVE_CATALOGUE_EXE},
      {"archive-verify", ARCHIVE_VERIFY_EXE},
  };
  for (const auto& c : cases) {
    const std::string page = std::string(SOURCE_DIR) + "/docs/man/" + c.name + ".1";
    // mandoc's lint reports style, warnings and errors alike.
    const RunResult mandoc = RunCommand({"/usr/bin/mandoc", "-T", "lint", page});
    EXPECT_EQ(mandoc.exit_status, 0) << c.name << ":\n" << mandoc.out << mandoc.err;
    EXPECT_EQ(mandoc.out + mandoc.err, "") << c.name;
    const RunResult groff = RunCommand({"/usr/bin/groff", "-man", "-ww", "-z", page});
    EXPECT_EQ(groff.exit_status, 0) << c.name << ":\n" << groff.err;
    EXPECT_EQ(groff.out + groff.err, "") << c.name;

    const RunResult help = RunCommand({c.exe, "--help"});
    ASSERT_EQ(help.exit_status, 0) << c.name;
    const std::set<std::string> options = OptionsIn(help.out);
    EXPECT_TRUE(options.contains("--help")) << c.name << ": " << help.out;
    // Whole words: --re must not pass for --refresh.
    const std::set<std::string> named = OptionsIn(RenderedText(page));
    for (const std::string& option : options) {
      EXPECT_TRUE(named.contains(option)) << c.name << ".1 does not name " << option;
    }
  }
}

}  // namespace
