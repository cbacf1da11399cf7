// The command lines of the executables: --help, --version and rejected
// arguments, run on copies of the executables in directories of their own.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_run.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"

namespace {

// Runs the three executables with arguments that ask for information or are refused, and checks
// the exit status, both output streams and what is left on disk. The first test walks a table of
// command lines: each row gets a fresh copy in a temporary directory, while one scripted host
// listens through all rows and counts connections. The second test runs executables uncopied and
// looks for fragments of the help and version texts.
const std::string kHost = TEST_ARCHIVE_HOST;

TEST(CommandLine, HelpVersionAndOtherArgumentsDoNothingElse) {
  static const struct {
    const char* exe;
    std::vector<std::string> args;
    int status;
    std::string out_part;  // "" for no output
    // Compared whole, so a refused row also pins which argument is blamed: a repeated --warc, or
    // --help when another argument accompanies it.
    std::string err;
  } cases[] = {
      {ARCHIVE_MIRROR_EXE, {"--help"}, 0, "usage: archive-mirror [--refresh] [--warc]\n", ""},
      {ARCHIVE_MIRROR_EXE, {"--version"}, 0, "\narchive host: " + kHost + "\n", ""},
      {ARCHIVE_MIRROR_EXE, {"--bogus"}, 2, "",
       "archive-mirror: unexpected argument '--bogus' (see archive-mirror --help)\n"},
      {ARCHIVE_MIRROR_EXE, {"now"}, 2, "",
       "archive-mirror: unexpected argument 'now' (see archive-mirror --help)\n"},
      {ARCHIVE_MIRROR_EXE, {"--help", "--version"}, 2, "",
       "archive-mirror: unexpected argument '--help' (see archive-mirror --help)\n"},
      {ARCHIVE_MIRROR_EXE, {"--warc", "--refresh", "--warc"}, 2, "",
       "archive-mirror: unexpected argument '--warc' (see archive-mirror --help)\n"},
      {ARCHIVE_MIRROR_EXE, {"--refresh", "now"}, 2, "",
       "archive-mirror: unexpected argument 'now' (see archive-mirror --help)\n"},
      {ARCHIVE_CATALOGUE_EXE, {"--help"}, 0, "usage: archive-catalogue [DIR", ""},
      {ARCHIVE_CATALOGUE_EXE, {"--version"}, 0, "\narchive host: " + kHost + "\n", ""},
      {ARCHIVE_CATALOGUE_EXE, {"-v"}, 2, "",
       "archive-catalogue: unexpected argument '-v' (see archive-catalogue --help)\n"},
      {ARCHIVE_CATALOGUE_EXE, {"a", "b"}, 2, "",
       "archive-catalogue: unexpected argument 'b' (see archive-catalogue --help)\n"},
      {ARCHIVE_VERIFY_EXE, {"--help"}, 0, "usage: archive-verify [--adopt | --repair] [DIR]", ""},
      {ARCHIVE_VERIFY_EXE, {"--version"}, 0, "\narchive host: " + kHost + "\n", ""},
      {ARCHIVE_VERIFY_EXE, {"--adopt", "--repair"}, 2, "",
       "archive-verify: unexpected argument '--repair' (see archive-verify --help)\n"},
      {ARCHIVE_VERIFY_EXE, {"--repair", "a", "--repair"}, 2, "",
       "archive-verify: unexpected argument '--repair' (see archive-verify --help)\n"},
      {ARCHIVE_VERIFY_EXE, {"--adopt", "a", "b"}, 2, "",
       "archive-verify: unexpected argument 'b' (see archive-verify --help)\n"},
      {ARCHIVE_VERIFY_EXE, {"--help", "a"}, 2, "",
       "archive-verify: unexpected argument '--help' (see archive-verify --help)\n"},
  };
  ScriptedHost host;
  // A program that did connect would meet an orderly close, and the count read after the loop
  // would show it.
  host.Serve([](HostConnection& connection) { connection.Fin(); });
  for (const auto& c : cases) {
    // Reads args[0], so a row needs at least one argument.
    const std::string name = std::filesystem::path(c.exe).filename().string() + " " + c.args[0];
    TempDir dir;
    const std::string exe = dir.Path(std::filesystem::path(c.exe).filename());
    std::filesystem::copy_file(c.exe, exe);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The copy's own directory is also the working directory, so a file written to either place
    // shows up in the one listing below.
    const RunResult run = RunCommand(argv, dir.path());
    EXPECT_EQ(run.exit_status, c.status) << name;
    EXPECT_EQ(run.err, c.err) << name;
    // An empty string is found at position 0 of any text, so the search below would pass whatever
    // was printed.
    if (c.out_part.empty()) {
      EXPECT_EQ(run.out, "") << name;
    } else {
      EXPECT_NE(run.out.find(c.out_part), std::string::npos) << name << ": " << run.out;
    }
    const std::vector<std::string> tree = ListTree(dir.path());
    // The one entry is the copied executable itself.
    EXPECT_EQ(tree.size(), 1u) << name << ": wrote " << (tree.empty() ? "" : tree.back());
  }
  EXPECT_EQ(host.connections(), 0);
}

TEST(CommandLine, HelpNamesTheHostTheDirectoryAndTheExitStatus) {
  const RunResult mirror = RunCommand({ARCHIVE_MIRROR_EXE, "--help"});
  // The spaces around 3 and 4 keep a digit inside a longer number from matching.
  for (const std::string& part : {"http://" + kHost + "/", std::string("directory that holds this"),
                                  std::string("Exit status"), std::string(".archive-mirror.lock"),
                                  std::string("  3 "), std::string("  4 "), std::string("255")}) {
    EXPECT_NE(mirror.out.find(part), std::string::npos) << part;
  }
  const RunResult version = RunCommand({ARCHIVE_CATALOGUE_EXE, "--version"});
  // The table searches only for the host line, so this pins how the output begins.
  EXPECT_TRUE(version.out.starts_with("archive-catalogue ")) << version.out;
}

}  // namespace
