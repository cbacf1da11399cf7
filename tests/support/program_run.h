#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The file name of the program's copy in a run directory. The program writes
// its archive beside its executable, so a run directory's tree holds it too.
inline constexpr const char* kProgramFileName = "archive-mirror";

struct RunOptions {
  std::string input;  // written to standard input, which is then closed
  std::chrono::milliseconds timeout{60000};  // then SIGKILL and timed_out
  // SIGKILL once this much time has passed (when above 0), once standard
  // output contains kill_on_output (when not empty) or once kill_when (when
  // set; asked every few milliseconds) returns true; sets killed.
  std::chrono::milliseconds kill_after{0};
  std::string kill_on_output;
  std::function<bool()> kill_when;
};

struct RunResult {
  int exit_status = 0;  // exit code (FatalStop's -1 reads 255), or -signal
  std::string out;      // standard output, every byte
  std::string err;      // standard error, every byte
  bool timed_out = false;
  bool killed = false;  // by kill_after, kill_on_output or kill_when
};

// Copies the built program into dir as kProgramFileName; returns its path,
// none on failure (reported as a test failure).
std::optional<std::string> CopyProgram(const std::string& dir);

// Copies the built program into dir and runs it there.
RunResult RunProgram(const std::string& dir, const RunOptions& options = {});

// Runs argv[0] (a path) with argv in the working directory dir (empty: the
// current one), with the environment of the test.
RunResult RunCommand(const std::vector<std::string>& argv,
                     const std::string& dir = "",
                     const RunOptions& options = {});

// The program's console lines, split at CR LF; a last line without CR LF (the
// exit prompt) is kept as it is.
std::vector<std::string> SplitConsoleLines(const std::string& out);

// The lines the main thread prints, in order: worker lines (category, header
// echoes, "Not archived") and empty lines are left out, since workers print
// beside it, and so is the closing "Run summary: " line, which the tests of
// the summary check on their own.
std::vector<std::string> MainLines(const std::string& out);

// The console lines that begin with prefix, in order.
std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix);

// The archive a run left in dir: every file under the language directories,
// path ("Orvelan/Games/1 - T.orv") -> bytes.
std::map<std::string, std::string> ArchiveFiles(const std::string& dir);
