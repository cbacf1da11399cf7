#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How a captured response ended short, if it did (WARC-Truncated).
enum class WarcTruncation { kNone, kLength, kTime, kDisconnect };

// Where a record was written: the file's final name ("archive-mirror-STAMP-00000.warc.gz",
// never the ".open" name) and the byte offset of the gzip member that holds the record.
struct WarcLocation {
  std::string file;
  uint64_t offset = 0;
};

// Makes an exchange's response record a revisit record.
struct WarcRevisit {
  enum class Profile { kServerNotModified, kIdenticalPayloadDigest };
  Profile profile = Profile::kServerNotModified;
  std::string refers_to_target_uri;  // WARC-Refers-To-Target-URI; left out when empty
  std::string refers_to_date;        // WARC-Refers-To-Date; RFC 3339 in, WARC date out; left out when empty
};

class WarcWriter;

// One HTTP exchange being captured. Used by one thread at a time; holds what it was given and
// writes nothing until End. Destroyed without End, it writes nothing and leaves no file behind.
// The writer that began it must outlive it.
class WarcExchange {
 public:
  struct State;
  // Made by WarcWriter::Begin only.
  explicit WarcExchange(std::unique_ptr<State> state);
  ~WarcExchange();
  WarcExchange(const WarcExchange&) = delete;
  WarcExchange& operator=(const WarcExchange&) = delete;

  // Response bytes in the order they were read off the connection: status line, header lines
  // and body as framed on the wire (chunk-size lines and trailer included). Past 1 MiB the
  // exchange holds them in a spool file (O_TMPFILE in warc/), never in memory.
  void Received(std::span<const uint8_t> bytes);
  // Writes the request record and the response record (a revisit record when `revisit` is
  // given: its block is the response's status and header lines only), each a gzip member of its
  // own, adjacent in one file, appended whole under the writer's lock (compression happens
  // before the lock is taken; no lock is held across network I/O, there is none here).
  // Returns where the response (or revisit) record went; none when the WARC could not be
  // written (the writer says so once and remembers the failure). Called at most once.
  std::optional<WarcLocation> End(WarcTruncation truncation, const WarcRevisit* revisit = nullptr);

 private:
  std::unique_ptr<State> state_;
};

// The run's WARC files: warc/archive-mirror-STAMP-NNNNN.warc.gz in the archive directory.
// Any thread may call Begin; End of each exchange appends through this one writer.
class WarcWriter {
 public:
  struct State;
  // Made by Open only.
  explicit WarcWriter(std::unique_ptr<State> state);
  // Without Close, the file being written keeps its ".open" name for the next run to repair.
  ~WarcWriter();
  WarcWriter(const WarcWriter&) = delete;
  WarcWriter& operator=(const WarcWriter&) = delete;

  // archive_dir: the archive directory ("" for the current directory). stamp: RunStamp().
  // host: the archive host. arguments: the run's command-line arguments (argv[1..]).
  // First repairs every warc/*.warc.gz.open that a killed run left: cut after its last
  // complete record, renamed without ".open", its manifest line appended. Creates warc/ when
  // missing. None when warc/ cannot be made (said as "Not recorded: warc (cannot write the WARC)").
  static std::unique_ptr<WarcWriter> Open(const std::string& archive_dir, const std::string& stamp,
                                          const std::string& host,
                                          std::vector<std::string> arguments);
  // request: the exact bytes sent; target_uri: "http://HOST" + the target as requested;
  // ip_address: the peer's dotted IPv4 address; sent: when the request went out (WARC-Date).
  std::unique_ptr<WarcExchange> Begin(std::string_view target_uri, std::string_view ip_address,
                                      std::string request,
                                      std::chrono::system_clock::time_point sent);
  // Main thread, after the last exchange ended: closes the open file (".open" dropped, its
  // manifest line appended). False when any WARC write of the run failed.
  bool Close();
  bool failed() const;

 private:
  friend class WarcExchange;
  std::unique_ptr<State> state_;
};
