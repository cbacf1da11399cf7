/*
 * Starts a process, feeds its input, collects its output and turns its console text into lines for
 * tests to compare. RunCommand opens three pipes, hands the far ends to Spawn and then runs one
 * poll loop that writes input, drains both outputs and watches for a reason to kill. The loop ends
 * when the process is reaped after both outputs have closed, or when draining after a kill takes
 * too long. RunProgram does the same for a fresh copy of the program under test.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long output is still drained after the process was killed.
constexpr std::chrono::milliseconds kDrainAfterKill{5000};

// The pipes between the test and the process; -1 once closed.
struct ProcessPipes {
  // Index 0 is the read end and 1 the write end, so the process gets in[0], out[1] and err[1].
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};

  ~ProcessPipes() {
    for (int* pipe : {in, out, err}) CloseBoth(pipe);
  }
  bool Open() {
    // Close-on-exec keeps the process from inheriting the other ends; holding in[1] itself, it
    // would never see the end of its input. The copies made by dup2 in Spawn do not carry the
    // flag.
    return pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 &&
           pipe2(err, O_CLOEXEC) == 0;
  }
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    // Makes a second Close harmless, and poll skips a negative descriptor.
    fd = -1;
  }
  static void CloseBoth(int* pipe) {
    Close(pipe[0]);
    Close(pipe[1]);
  }
};

// Starts argv with the pipes as its standard streams, SIGPIPE at its default
// and no signal blocked; the process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir,
            const ProcessPipes& pipes) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  // The empty mask was already copied into attributes, so the set can be reused. The default is
  // needed because RunCommand ignores SIGPIPE, and an ignored signal stays ignored across exec.
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search takes place: args[0] must be a path, and a relative one counts from dir.
  int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(error);
    return -1;
  }
  return pid;
}

// Reads what is there from fd into text; closes fd at end of stream.
void Drain(int& fd, std::string& text) {
  char buffer[65536];
  // One read for each call, as a second could block; after EINTR fd stays open and the poll loop
  // comes back.
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    text.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    ProcessPipes::Close(fd);
  }
}

}  // namespace

std::optional<std::string> CopyProgram(const std::string& dir) {
  std::string path = dir + "/" + kProgramFileName;
  std::error_code error;
  std::filesystem::copy_file(ARCHIVE_MIRROR_EXE, path,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    ADD_FAILURE() << "cannot copy " << ARCHIVE_MIRROR_EXE << " to " << path << ": "
                  << error.message();
    return std::nullopt;
  }
  return path;
}

RunResult RunProgram(const std::string& dir, const RunOptions& options) {
  std::optional<std::string> path = CopyProgram(dir);
  if (!path) return RunResult{127, "", "", false, false};
  return RunCommand({*path}, dir, options);
}

RunResult RunCommand(const std::vector<std::string>& argv, const std::string& dir,
                     const RunOptions& options) {
  RunResult result{127, "", "", false, false};
  // A process that stops reading its input must not end the test.
  signal(SIGPIPE, SIG_IGN);
  ProcessPipes pipes;
  if (argv.empty() || !pipes.Open()) {
    ADD_FAILURE() << "cannot run a command: " << std::strerror(errno);
    return result;
  }
  pid_t pid = Spawn(argv, dir, pipes);
  // Kept open here, out[1] and err[1] would hide the end of output, and in[0] a process that
  // stopped reading.
  ProcessPipes::Close(pipes.in[0]);
  ProcessPipes::Close(pipes.out[1]);
  ProcessPipes::Close(pipes.err[1]);
  if (pid < 0) return result;
  // A blocking write of long input could hang against a process that is itself waiting for its
  // output to be read.
  fcntl(pipes.in[1], F_SETFL, O_NONBLOCK);

  Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + options.timeout;
  Clock::time_point kill_at = options.kill_after.count() > 0
                                  ? start + options.kill_after
                                  : Clock::time_point::max();
  std::string_view input = options.input;
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    // Closing the write end is how the process learns that its input is over.
    if (input.empty()) ProcessPipes::Close(pipes.in[1]);
    Clock::time_point now = Clock::now();
    bool kill_now = false;
    if (!result.killed && !result.timed_out) {
      if (now >= kill_at ||
          (!options.kill_on_output.empty() &&
           result.out.find(options.kill_on_output) != std::string::npos) ||
          (options.kill_when && options.kill_when())) {
        kill_now = result.killed = true;
      } else if (now >= deadline) {
        kill_now = result.timed_out = true;
      }
      if (kill_now) {
        kill(pid, SIGKILL);
        // From here the deadline limits draining, and kill_at must not wake poll any more.
        deadline = now + kDrainAfterKill;
        kill_at = Clock::time_point::max();
      }
    }
    if (now >= deadline && (result.killed || result.timed_out)) {
      break;  // killed, but someone else still holds the output pipes
    }
    pollfd streams[3] = {{pipes.out[0], POLLIN, 0},
                         {pipes.err[0], POLLIN, 0},
                         {pipes.in[1], POLLOUT, 0}};
    if (pipes.out[0] < 0 && pipes.err[0] < 0) {
      // Closed outputs do not mean the process has ended, so waitpid only asks and the timeout
      // still applies.
      reaped = waitpid(pid, &status, WNOHANG) == pid;
      if (reaped) break;
    }
    Clock::time_point wake = std::min(deadline, kill_at);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    // With both outputs closed nothing may signal the exit, so the loop asks again after at most
    // 10 ms.
    if (pipes.out[0] < 0 && pipes.err[0] < 0) wait = std::min<int64_t>(wait, 10);
    if (options.kill_when && !result.killed) wait = std::min<int64_t>(wait, 5);
    if (poll(streams, 3, static_cast<int>(std::clamp<int64_t>(wait, 0, 1000))) <= 0) continue;
    // Any event counts: a hang-up without data must also reach read, which then reports the end.
    if (streams[0].revents != 0) Drain(pipes.out[0], result.out);
    if (streams[1].revents != 0) Drain(pipes.err[0], result.err);
    if (streams[2].revents != 0) {
      ssize_t n = write(pipes.in[1], input.data(), input.size());
      if (n > 0) {
        input.remove_prefix(static_cast<size_t>(n));
      } else if (errno != EAGAIN && errno != EINTR) {
        input = {};  // the process closed its input
      }
    }
  }
  if (!reaped) waitpid(pid, &status, 0);  // SIGKILL was sent
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  // A process ended by SIGKILL gives -9, which no normal exit can produce.
  if (WIFSIGNALED(status)) result.exit_status = -WTERMSIG(status);
  return result;
}

std::vector<std::string> SplitConsoleLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = out.find("\r\n"); end != std::string::npos;
       end = out.find("\r\n", start)) {
    lines.push_back(out.substr(start, end - start));
    start = end + 2;
  }
  // Text after the last CR LF is a line of its own, but a closing CR LF adds no empty one.
  if (start < out.size()) lines.push_back(out.substr(start));
  return lines;
}

std::vector<std::string> MainLines(const std::string& out) {
  static const char* const kLeftOut[] = {"\tCategory: ",       "\tEntry: #", "\tAuthor: ",
                                         "\tDate submitted: ", "\tTitle: ",  "\tDescription: ",
                                         "\tNot archived: ",   "Run summary: "};
  std::vector<std::string> lines;
  for (const std::string& line : SplitConsoleLines(out)) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    const bool left_out = std::any_of(std::begin(kLeftOut), std::end(kLeftOut),
                                      [&](const char* p) { return line.rfind(p, 0) == 0; });
    if (!line.empty() && !left_out) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitConsoleLines(out)) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::map<std::string, std::string> ArchiveFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const char* language : {"Orvelan", "Tessaric"}) {
    for (const auto& [path, bytes] : ReadTree(dir + "/" + language)) {
      // Keys begin with the language, so equal paths in the two trees stay apart.
      files[std::string(language) + "/" + path] = bytes;
    }
  }
  return files;
}
