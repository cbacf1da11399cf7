#include "warc/gzip_member.h"

#include <zlib.h>

#include <algorithm>

#include "common/fatal_stop.h"
#include "warc/spool.h"

namespace {
// deflate's window with the gzip wrapper instead of zlib's.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
// deflate's fastest level: a run's records come out about a third larger than at the default
// level, in well under half the time.
constexpr int kLevel = Z_BEST_SPEED;
}  // namespace

struct GzipMember::Stream {
  z_stream z{};
  bool busy = false;  // a member is being made with it

  Stream() {
    if (deflateInit2(&z, kLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      FatalStop(u"Out of memory (zlib)");
    }
  }
  ~Stream() { deflateEnd(&z); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

GzipMember::Stream& GzipMember::ThreadStream() {
  thread_local Stream stream;
  return stream;
}

GzipMember::GzipMember(Spool& out) : out_(out) {
  Stream& shared = ThreadStream();
  if (shared.busy) {
    own_ = std::make_unique<Stream>();
    stream_ = own_.get();
  } else {
    stream_ = &shared;
    deflateReset(&stream_->z);
  }
  stream_->busy = true;
}

GzipMember::~GzipMember() { stream_->busy = false; }

bool GzipMember::Deflate(std::span<const uint8_t> bytes, int flush) {
  z_stream& z = stream_->z;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  uint8_t buffer[16 * 1024];
  int status = Z_OK;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) ok_ = false;
    const size_t produced = sizeof buffer - z.avail_out;
    if (produced > 0 && !out_.Append({buffer, produced})) ok_ = false;
  } while (ok_ && (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END)));
  return ok_;
}

bool GzipMember::Add(std::span<const uint8_t> bytes) {
  // deflate takes at most 4 GiB a call.
  constexpr size_t kMostPerCall = 1u << 30;
  while (ok_ && !bytes.empty()) {
    const size_t n = std::min(bytes.size(), kMostPerCall);
    Deflate(bytes.first(n), Z_NO_FLUSH);
    bytes = bytes.subspan(n);
  }
  return ok_;
}

bool GzipMember::Finish() { return ok_ && Deflate({}, Z_FINISH); }
