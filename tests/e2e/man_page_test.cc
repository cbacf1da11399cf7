// The manual pages in docs/man/: each is clean roff by two linters (mandoc's
// and groff's) and names every option its command's --help prints. The
// linters come from Debian's mandoc and groff-base (scripts/install-deps tests).
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/program_run.h"

namespace {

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
    std::set<std::string> options;
    static const std::regex kOption("--[a-z][a-z0-9-]*");
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), kOption), end; it != end;
         ++it) {
      options.insert(it->str());
    }
    EXPECT_TRUE(options.contains("--help")) << c.name << ": " << help.out;
    const std::string text = RenderedText(page);
    for (const std::string& option : options) {
      // The option as a whole word: --re must not pass for --refresh.
      EXPECT_TRUE(std::regex_search(text, std::regex(option + "(?![a-z0-9-])")))
          << c.name << ".1 does not name " << option;
    }
  }
}

}  // namespace
