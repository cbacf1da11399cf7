/*
 * Drives WarcWriter against real directories and reads the results back with warcio, an
 * independent reader. An exchange goes through Begin, Received for each piece and End, which
 * yields the location of the response record; Close then completes the file and its manifest line,
 * so the checks on a newly written file come after it. Between them the tests cover record
 * contents, spooling, threads, repair of an interrupted file and a full disk. GzipOf serves both
 * the gzip member test and the repair test, which builds damaged files from a good one.
 */
#include "warc/warc_writer.h"

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <optional>
#include <cerrno>
#include <cstring>
#include <random>
#include <regex>
#include <thread>

#include "archive/records.h"
#include "support/captured_stdout.h"
#include "support/temp_dir.h"
#include "support/warc_reader.h"
#include "warc/gzip_member.h"
#include "warc/spool.h"

namespace {

constexpr const char* kStamp = "20261218T010203Z";
constexpr const char* kFirstFile = "archive-mirror-20261218T010203Z-00000.warc.gz";
const auto kSent = std::chrono::system_clock::from_time_t(1797555723);  // 2026-12-18T01:02:03Z

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string HexSha256(std::string_view bytes) {
  Sha256 digest;
  digest.Update(Bytes(bytes));
  return digest.HexDigest();
}

std::string Request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: archive.example\r\n\r\n";
}

// Bytes no compressor can shrink.
std::string RandomBytes(size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on each call, which lets a test make a body again for
  // comparison instead of keeping it.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// One exchange: the response given in pieces of `piece` bytes.
std::optional<WarcLocation> Capture(WarcWriter& writer, const std::string& target,
                                    std::string_view response, size_t piece = 3,
                                    WarcTruncation truncation = WarcTruncation::kNone,
                                    const WarcRevisit* revisit = nullptr) {
  // The default piece of 3 bytes cuts through line ends and chunk framing. revisit may be null;
  // when set, what it points to has to live until End returns. The result is empty when the
  // exchange was not recorded.
  auto exchange = writer.Begin("http://archive.example" + target, "127.0.0.1", Request(target),
                               kSent);
  for (size_t at = 0; at < response.size(); at += piece) {
    exchange->Received(Bytes(response.substr(at, piece)));
  }
  return exchange->End(truncation, revisit);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, the same as an empty one; readdir has
  // no set order, hence the sort.
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<WarcWriter> OpenWriter(const std::string& dir,
                                       const std::string& stamp = kStamp) {
  return WarcWriter::Open(dir, stamp, "archive.example", {"--warc", "--refresh"});
}

// The ten cases share one writer and so one file. Case i is requested as /i and lands at fixed
// places: the warcinfo is record 0, the request of case i is record 1 + 2i and its response 2 +
// 2i, so case 9 is records 19 and 20 of 21.
TEST(WarcWriter, RecordsEachExchangeAsWarcioReadsIt) {
  using Profile = WarcRevisit::Profile;
  constexpr auto kWhole = WarcTruncation::kNone;
  static const struct {
    const char* name;
    std::string response;
    std::string body;  // the payload: the body with the transfer coding removed
    WarcTruncation truncation;
    std::optional<Profile> revisit;
    // warcio reads a chunked body's trailer as payload; its payload is then not compared.
    bool trailer;
  } cases[] = {
      {"chunked page",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nHello\r\n7\r\n, world\r\n"
       "0\r\n\r\n",
       "Hello, world", kWhole, std::nullopt, false},
      {"chunked page with a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nC\r\nHello, world\r\n"
       "0\r\nX-Trailer: t\r\n\r\n",
       "Hello, world", kWhole, std::nullopt, true},
      {"length bounded", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsame", "same", kWhole,
       std::nullopt, false},
      {"to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", "all of it",
       kWhole, std::nullopt, false},
      {"refusal", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", "not found",
       kWhole, std::nullopt, false},
      {"cut by the host", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", "partial",
       WarcTruncation::kDisconnect, std::nullopt, false},
      {"read timed out",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nslow\r\n5\r\nre", "slowre",
       WarcTruncation::kTime, std::nullopt, false},
      {"stopped at a bound", "HTTP/1.1 200 OK\r\nContent-Length: 900000\r\n\r\nbounded", "bounded", WarcTruncation::kLength,
       std::nullopt, false},
      {"not modified", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n", "", kWhole,
       Profile::kServerNotModified, false},
      {"same bytes again", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nETag: \"v2\"\r\n\r\nsame",
       "same", kWhole, Profile::kIdenticalPayloadDigest, false},
  };
  TempDir dir;
  auto writer = OpenWriter(dir.path());
  ASSERT_TRUE(writer);
  std::vector<WarcLocation> locations;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    WarcRevisit revisit;
    if (c.revisit) {
      revisit.profile = *c.revisit;
      revisit.refers_to_target_uri = "http://archive.example/first";
      revisit.refers_to_date = "2026-12-01T10:20:30.456Z";
    }
    const auto location = Capture(*writer, "/" + std::to_string(i), c.response, 3, c.truncation,
                                  c.revisit ? &revisit : nullptr);
    ASSERT_TRUE(location) << c.name;
    EXPECT_EQ(location->file, kFirstFile) << c.name;
    locations.push_back(*location);
  }
  ASSERT_TRUE(writer->Close());
  EXPECT_FALSE(writer->failed());

  const std::string file = dir.Path(std::string("warc/") + kFirstFile);
  EXPECT_EQ(ListDir(dir.Path("warc")), std::vector<std::string>{kFirstFile});
  const auto manifest = ReadFileBytes(dir.Path(kManifestName));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest, ManifestLine(HexSha256(*ReadFileBytes(file)),
                                    std::string("warc/") + kFirstFile));

  const auto records = ReadWithWarcio({file});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1 + 2 * std::size(cases));
  const WarcioRecord& info = (*records)[0];
  EXPECT_EQ(info.type, "warcinfo");
  EXPECT_EQ(info.offset, 0u);
  EXPECT_EQ(info.Header("WARC-Filename"), kFirstFile);
  EXPECT_EQ(info.Header("Content-Type"), "application/warc-fields");
  // The first line names the software and is checked by its start alone, below; from the CRLF
  // before "format" on, the block has to match in full.
  EXPECT_EQ(info.block.substr(info.block.find("\r\nformat")),
            "\r\nformat: WARC File Format 1.1\r\nhost: archive.example\r\n"
            "arguments: --warc --refresh\r\n");
  EXPECT_TRUE(info.block.starts_with("software: archive-mirror ")) << info.block;

  const std::regex id("<urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                      "[0-9a-f]{12}>");
  for (const WarcioRecord& record : *records) {
    // The header is the writer's claim and block_digest is computed by Node from the block as read
    // back, so the two agree only if the block was stored as digested.
    EXPECT_EQ(record.Header("WARC-Block-Digest"), record.block_digest) << record.offset;
    EXPECT_EQ(record.Header("Content-Length"), std::to_string(record.block.size()));
    EXPECT_TRUE(std::regex_match(record.Header("WARC-Record-ID"), id)) << record.offset;
  }
  // The payload digest of each body, from the records whose payload warcio decoded as expected.
  std::map<std::string, std::string> body_digest;
  // A first pass, since the second looks digests up by body with at(), which throws on a missing
  // key. The revisit of "same" finds the digest of the length-bounded case, and the trailer case
  // that of the plain chunked page, both having the body "Hello, world".
  for (size_t i = 0; i < std::size(cases); ++i) {
    const WarcioRecord& response = (*records)[2 + 2 * i];
    if (!cases[i].revisit && !cases[i].trailer) {
      EXPECT_EQ(response.payload_sha256, HexSha256(cases[i].body)) << cases[i].name;
      body_digest[cases[i].body] = response.payload_digest.value_or("");
    }
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const WarcioRecord& request = (*records)[1 + 2 * i];
    const WarcioRecord& response = (*records)[2 + 2 * i];
    const std::string target = "http://archive.example/" + std::to_string(i);
    EXPECT_EQ(request.type, "request") << c.name;
    EXPECT_EQ(request.block, Request("/" + std::to_string(i))) << c.name;
    EXPECT_EQ(request.Header("Content-Type"), "application/http;msgtype=request") << c.name;
    EXPECT_EQ(response.offset, locations[i].offset) << c.name;
    EXPECT_EQ(response.Header("Content-Type"), "application/http;msgtype=response") << c.name;
    for (const WarcioRecord* record : {&request, &response}) {
      EXPECT_EQ(record->Header("WARC-Target-URI"), target) << c.name;
      EXPECT_EQ(record->Header("WARC-Date"), "2026-12-18T01:02:03Z") << c.name;
      EXPECT_EQ(record->Header("WARC-IP-Address"), "127.0.0.1") << c.name;
    }
    // Each of the pair names the other, so the response's id has to be settled before the request
    // record, which comes first in the file, is written.
    EXPECT_EQ(request.Header("WARC-Concurrent-To"), response.Header("WARC-Record-ID")) << c.name;
    EXPECT_EQ(response.Header("WARC-Concurrent-To"), request.Header("WARC-Record-ID")) << c.name;
    // Indexed by the enum's value, so the order here has to follow that of WarcTruncation; ""
    // stands for an absent header.
    static const char* const kTruncated[] = {"", "length", "time", "disconnect"};
    EXPECT_EQ(response.Header("WARC-Truncated"), kTruncated[static_cast<int>(c.truncation)])
        << c.name;
    if (!c.revisit) {
      EXPECT_EQ(response.type, "response") << c.name;
      // The block keeps the bytes as received, chunk sizes and trailer included, while the payload
      // digest covers the decoded body.
      EXPECT_EQ(response.block, c.response) << c.name;
      EXPECT_EQ(response.Header("WARC-Payload-Digest"), body_digest.at(c.body)) << c.name;
      continue;
    }
    EXPECT_EQ(response.type, "revisit") << c.name;
    // A revisit keeps the head and its blank line, hence the 4 bytes past the match, and drops the
    // body: "same" is not stored again.
    EXPECT_EQ(response.block, c.response.substr(0, c.response.find("\r\n\r\n") + 4)) << c.name;
    EXPECT_EQ(response.Header("WARC-Refers-To-Target-URI"), "http://archive.example/first");
    EXPECT_EQ(response.Header("WARC-Refers-To-Date"), "2026-12-01T10:20:30Z");
    if (*c.revisit == WarcRevisit::Profile::kServerNotModified) {
      EXPECT_EQ(response.Header("WARC-Profile"),
                "http://netpreserve.org/warc/1.1/revisit/server-not-modified");
      EXPECT_EQ(response.Header("WARC-Payload-Digest"), "");
    } else {
      EXPECT_EQ(response.Header("WARC-Profile"),
                "http://netpreserve.org/warc/1.1/revisit/identical-payload-digest");
      EXPECT_EQ(response.Header("WARC-Payload-Digest"), body_digest.at(c.body));
    }
  }
}

// The exchange is dropped before Close without a call to End, so its 2 MiB count for nothing. Not
// even a file with a lone warcinfo is left, nor a manifest.
TEST(WarcWriter, ARunThatCapturesNothingLeavesNoFile) {
  TempDir dir;
  auto writer = OpenWriter(dir.path());
  ASSERT_TRUE(writer);
  auto unfinished = writer->Begin("http://archive.example/", "127.0.0.1", Request("/"), kSent);
  unfinished->Received(Bytes(RandomBytes(2 << 20, 1)));
  unfinished.reset();
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ListDir(dir.Path("warc")), std::vector<std::string>{});
  EXPECT_FALSE(ReadFileBytes(dir.Path(kManifestName)));
}

// Descriptors of this process open on files in dir (a spool file shows as "dir/#NNN (deleted)").
int FilesOpenIn(const std::string& dir) {
  int count = 0;
  // The listing includes the descriptor ListDir itself used, closed by now; readlink fails on it
  // and the n > 0 test passes over it.
  for (const std::string& fd : ListDir("/proc/self/fd")) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the view takes its length from n.
    if (n > 0 && std::string_view(target, n).starts_with(dir + "/")) ++count;
  }
  return count;
}

TEST(WarcWriter, ALargeResponseIsSpooledAndRecordedByteExact) {
  TempDir dir;
  auto writer = OpenWriter(dir.path());
  ASSERT_TRUE(writer);
  const std::string body = RandomBytes(3 << 20, 2);
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto exchange = writer->Begin("http://archive.example/big", "127.0.0.1", Request("/big"), kSent);
  // The first piece is 1 MiB, head included, and opens no file; the rest, about 2 MiB, takes the
  // exchange past what it holds in memory, and one spool file opens.
  const size_t half = 1 << 20;
  exchange->Received(Bytes(std::string_view(response).substr(0, half)));
  EXPECT_EQ(FilesOpenIn(dir.Path("warc")), 0);
  exchange->Received(Bytes(std::string_view(response).substr(half)));
  EXPECT_EQ(FilesOpenIn(dir.Path("warc")), 1);
  ASSERT_TRUE(exchange->End(WarcTruncation::kNone));
  exchange.reset();
  ASSERT_TRUE(writer->Close());
  const auto records = ReadWithWarcio({dir.Path(std::string("warc/") + kFirstFile)});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  EXPECT_TRUE((*records)[2].block == response);
  EXPECT_EQ((*records)[2].payload_sha256, HexSha256(body));
  EXPECT_EQ((*records)[2].Header("WARC-Payload-Digest"), (*records)[2].payload_digest);
}

TEST(WarcWriter, ExchangesEndingOnManyThreadsAppendWholeRecords) {
  constexpr int kThreads = 9;
  constexpr int kExchanges = 12;
  TempDir dir;
  auto writer = OpenWriter(dir.path());
  ASSERT_TRUE(writer);
  // Bodies from 1 KiB to past the bound of a compressed record in memory, none compressible.
  const auto response = [](int thread, int n) {
    // Sizes step by 28 KiB from 1 KiB to 1 + 11 * 28 = 309 KiB. The seed differs for each pair, as
    // n stays below 100, so a body that landed under another target would show.
    const std::string body = RandomBytes(1024 + (thread + n) % 12 * 28 * 1024,
                                         static_cast<unsigned>(thread * 100 + n));
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  // Sized before the threads start: each thread then appends to its own inner vector and the outer
  // one never moves, so no lock is needed.
  std::vector<std::vector<std::optional<WarcLocation>>> locations(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied, since the loop changes it while threads run; the rest is shared by reference
    // and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int n = 0; n < kExchanges; ++n) {
        const std::string target = "/" + std::to_string(t) + "/" + std::to_string(n);
        locations[t].push_back(Capture(*writer, target, response(t, n), 8192));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(writer->Close());

  const auto records = ReadWithWarcio({dir.Path(std::string("warc/") + kFirstFile)});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u + 2 * kThreads * kExchanges);
  std::map<std::string, const WarcioRecord*> responses;
  // Exchanges end in no set order, but a request and its response have to stay neighbours: records
  // 1 and 2 are a pair, 3 and 4 the next, up to 215 and 216. A record of another thread between
  // them fails the id check.
  for (size_t i = 1; i < records->size(); i += 2) {
    const WarcioRecord& request = (*records)[i];
    const WarcioRecord& answer = (*records)[i + 1];
    ASSERT_EQ(request.type, "request") << i;
    ASSERT_EQ(answer.Header("WARC-Concurrent-To"), request.Header("WARC-Record-ID")) << i;
    responses[answer.Header("WARC-Target-URI")] = &answer;
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kExchanges; ++n) {
      const std::string target = "/" + std::to_string(t) + "/" + std::to_string(n);
      const WarcioRecord* answer = responses["http://archive.example" + target];
      ASSERT_TRUE(answer) << target;
      EXPECT_TRUE(answer->block == response(t, n)) << target;
      ASSERT_TRUE(locations[t][n]) << target;
      EXPECT_EQ(locations[t][n]->offset, answer->offset) << target;
    }
  }
}

}  // namespace

namespace {

// A gzip member holding the bytes, as the writer makes them.
std::string GzipOf(std::string_view bytes) {
  Spool out("", 1 << 20);
  GzipMember member(out);
  member.Add(Bytes(bytes));
  member.Finish();
  std::string compressed;
  out.Read(0, out.size(), [&](std::span<const uint8_t> piece) {
    compressed.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  return compressed;
}

// The bytes of the gzip member that starts the compressed bytes; none when they do not start
// with a whole one.
std::optional<std::string> GunzipMember(const std::string& compressed) {
  z_stream z{};
  // 15 is the largest window, 32 KiB, and the added 16 makes zlib accept a gzip header and nothing
  // else.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string plain;
  int status = Z_OK;
  // Goes round while there is progress, with at most 4096 bytes of output each time. The end of
  // the first member gives Z_STREAM_END and leaves later bytes unread; input cut short ends in
  // Z_BUF_ERROR once no progress is possible, and so in none.
  while (status == Z_OK) {
    char buffer[4096];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    plain.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return plain;
}

TEST(GzipMember, MembersOneAfterAnotherAndOneInsideAnotherEachHoldTheirBytes) {
  std::string large;
  std::mt19937 random(7);
  // Eight letters drawn at random carry 3 bits each, so the 300000 of them shrink, but to no less
  // than about 112 KB.
  for (int i = 0; i < 300000; ++i) large += static_cast<char>('a' + random() % 8);
  const auto compress_around = [](std::string_view outer, std::string_view inner,
                                  std::string* inner_compressed) {
    Spool out("", 1 << 20);
    GzipMember member(out);
    // The inner member is made and finished while the outer one is half written, so two are in use
    // at once on one thread; compression state shared between them would spoil the result.
    member.Add(Bytes(outer.substr(0, outer.size() / 2)));
    *inner_compressed = GzipOf(inner);
    member.Add(Bytes(outer.substr(outer.size() / 2)));
    member.Finish();
    std::string compressed;
    out.Read(0, out.size(), [&](std::span<const uint8_t> piece) {
      compressed.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    });
    return compressed;
  };
  std::string inner;
  const std::string outer = compress_around(large, "inner bytes", &inner);
  EXPECT_TRUE(GunzipMember(outer) == large);
  EXPECT_EQ(GunzipMember(inner), "inner bytes");
  // Members made after those start afresh.
  for (const std::string& bytes : {std::string("short"), large, std::string()}) {
    EXPECT_TRUE(GunzipMember(GzipOf(bytes)) == bytes) << bytes.size();
  }
}

TEST(WarcWriter, OpeningRepairsAFileAKilledRunLeftOpen) {
  // A run's whole file, and where its records start.
  TempDir reference_dir;
  {
    auto writer = OpenWriter(reference_dir.path());
    ASSERT_TRUE(writer);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(Capture(*writer, "/" + std::to_string(i),
                          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbody" + std::to_string(i)));
    }
    ASSERT_TRUE(writer->Close());
  }
  const std::string reference_path = reference_dir.Path(std::string("warc/") + kFirstFile);
  const std::string reference = *ReadFileBytes(reference_path);
  const auto records = ReadWithWarcio({reference_path});
  ASSERT_TRUE(records);
  // A warcinfo and three pairs; their offsets are the places where a cut file may end.
  ASSERT_EQ(records->size(), 7u);
  const auto offset = [&](size_t i) { return static_cast<size_t>((*records)[i].offset); };

  // A cut keeps the whole members before it. With offset(3) + 5 bytes left, the request of the
  // second exchange is torn, so the file ends at offset(3) with records 0 to 2; losing 10 bytes of
  // the last response leaves its request, record 5, in place. A file whose warcinfo is torn holds
  // nothing whole and goes. Being valid gzip is not enough: a member promising 100 bytes and
  // holding "short" is dropped too.
  static const struct {
    const char* name;
    size_t kept_of_run;   // bytes of the run's file left in the killed run's file
    std::string after;    // bytes after them
    size_t repaired;      // the repaired file's length; 0: no file is left
    size_t records;       // in the repaired file
  } cases[] = {
      {"cut in the last member", reference.size() - 10, "", offset(6), 6},
      {"cut in a request member", offset(3) + 5, "", offset(3), 3},
      {"cut after the warcinfo", offset(1), "", offset(1), 1},
      {"cut in the warcinfo", offset(1) - 1, "", 0, 0},
      {"nothing missing", reference.size(), "", reference.size(), 7},
      {"bytes that are not gzip after the last record", reference.size(), "torn", reference.size(),
       7},
      {"a whole member holding part of a record", reference.size(),
       GzipOf("WARC/1.1\r\nWARC-Type: resource\r\nContent-Length: 100\r\n\r\nshort\r\n\r\n"),
       reference.size(), 7},
      {"a whole member holding what is not a record", reference.size(), GzipOf("hello\r\n\r\n"),
       reference.size(), 7},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Stamp and number differ from the new run's, so the checks show that the repaired file keeps
    // the killed run's name, less the .open.
    const std::string killed = std::string("archive-mirror-20261217T000000Z-00003.warc.gz");
    ASSERT_TRUE(WriteFileBytes(dir.Path("warc/" + killed + ".open"),
                               reference.substr(0, c.kept_of_run) + c.after));
    // Repair happens in Open. The new writer is still open during the checks below but has
    // captured nothing, so the killed run's file is the one name they expect.
    auto writer = OpenWriter(dir.path(), "20261218T000000Z");
    ASSERT_TRUE(writer) << c.name;
    if (c.repaired == 0) {
      EXPECT_EQ(ListDir(dir.Path("warc")), std::vector<std::string>{}) << c.name;
      continue;
    }
    ASSERT_EQ(ListDir(dir.Path("warc")), std::vector<std::string>{killed}) << c.name;
    const std::string repaired = *ReadFileBytes(dir.Path("warc/" + killed));
    EXPECT_TRUE(repaired == reference.substr(0, c.repaired))
        << c.name << ": " << repaired.size() << " bytes kept";
    EXPECT_EQ(ReadFileBytes(dir.Path(kManifestName)),
              ManifestLine(HexSha256(repaired), "warc/" + killed))
        << c.name;
    const auto read = ReadWithWarcio({dir.Path("warc/" + killed)});
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->size(), c.records) << c.name;
  }
}

// A file system of its own, a few pages large, mounted in the test's private mount namespace.
class FullDisk {
 public:
  explicit FullDisk(const std::string& path) : path_(path) {
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~FullDisk() {
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(WarcWriter, AFailedWriteIsSaidOnceAndTheFileStillClosesWhole) {
  TempDir dir;
  // Declared after dir, so it is unmounted first: TempDir could not remove a directory that is
  // still a mount point.
  FullDisk disk(dir.path());
  ASSERT_TRUE(disk.mounted()) << "tmpfs: " << std::strerror(errno);
  auto writer = OpenWriter(dir.path());
  ASSERT_TRUE(writer);
  std::vector<bool> recorded;
  std::vector<std::string> lines;
  {
    CapturedStdout out;
    // The third cannot be written; the last is small enough to fit, but comes after a failure.
    for (int i = 0; i < 5; ++i) {
      // Two bodies of 90 KiB take 180 of the 256 KiB; a third would need 270. The fourth and the
      // 10-byte fifth are refused as well, because the writer stays failed after the first error.
      const std::string body = RandomBytes(i < 4 ? 90 * 1024 : 10, static_cast<unsigned>(i));
      recorded.push_back(Capture(*writer, "/" + std::to_string(i),
                                 "HTTP/1.1 200 OK\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body,
                                 4096)
                             .has_value());
    }
    EXPECT_TRUE(writer->failed());
    EXPECT_FALSE(writer->Close());
    // Taken after Close and while the capture is still in place, so that a second message, from
    // Close itself, would show.
    lines = out.Lines();
  }
  EXPECT_EQ(recorded, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(lines, std::vector<std::string>{std::string("Not recorded: warc/") + kFirstFile +
                                            " (cannot write the WARC)"});
  ASSERT_EQ(ListDir(dir.Path("warc")), std::vector<std::string>{kFirstFile});
  const auto records = ReadWithWarcio({dir.Path(std::string("warc/") + kFirstFile)});
  ASSERT_TRUE(records);
  // The warcinfo and two pairs: nothing of the failed third exchange is left to trip the reader.
  EXPECT_EQ(records->size(), 5u);
}

TEST(WarcWriter, AWarcDirectoryThatCannotBeMadeIsSaid) {
  TempDir dir;
  // A regular file named warc keeps the directory from being made; OpenWriter then returns null,
  // not a writer in a failed state.
  ASSERT_TRUE(WriteFileBytes(dir.Path("warc"), "a file in its place"));
  CapturedStdout out;
  EXPECT_FALSE(OpenWriter(dir.path()));
  EXPECT_EQ(out.Lines(), std::vector<std::string>{"Not recorded: warc (cannot write the WARC)"});
}

}  // namespace
