/*
 * Puts the exchanges of the network layer into WARC files by translating between the tap's types
 * and the writer's. Start opens a WarcWriter and points the global exchangeTap at the new object.
 * Each successful Begin then yields a Capture around one WarcExchange, which takes the received
 * bytes and, at End, gives back where the record landed. Close and the destructor both take the
 * tap down.
 */
#include "run/warc_tap.h"

#include "common/settings.h"
#include "warc/warc_writer.h"

namespace {

WarcTruncation TruncationOf(CaptureCut cut) {
  switch (cut) {
    case CaptureCut::kNone: return WarcTruncation::kNone;
    case CaptureCut::kLength: return WarcTruncation::kLength;
    case CaptureCut::kTime: return WarcTruncation::kTime;
    case CaptureCut::kDisconnect: return WarcTruncation::kDisconnect;
  }
  // Reached by a value that no case above names: it counts as not truncated.
  return WarcTruncation::kNone;
}

class WarcCaptureExchange : public Capture {
 public:
  explicit WarcCaptureExchange(std::unique_ptr<WarcExchange> exchange)
      : exchange_(std::move(exchange)) {}

  void Received(std::span<const uint8_t> bytes) override { exchange_->Received(bytes); }

  std::optional<CaptureLocation> End(CaptureCut cut, const CaptureRevisit* revisit) override {
    // Lives in this frame because the writer gets only a pointer to it, null when the exchange is
    // no revisit.
    std::optional<WarcRevisit> warc_revisit;
    if (revisit) {
      warc_revisit.emplace();
      warc_revisit->profile = revisit->kind == CaptureRevisit::Kind::kNotModified
                                  ? WarcRevisit::Profile::kServerNotModified
                                  : WarcRevisit::Profile::kIdenticalPayloadDigest;
      warc_revisit->refers_to_target_uri = revisit->earlier_uri;
      warc_revisit->refers_to_date = revisit->earlier_date;
    }
    const std::optional<WarcLocation> location =
        exchange_->End(TruncationOf(cut), warc_revisit ? &*warc_revisit : nullptr);
    if (!location) return std::nullopt;
    return CaptureLocation{location->file, location->offset};
  }

 private:
  std::unique_ptr<WarcExchange> exchange_;
};

}  // namespace

WarcCapture::WarcCapture(std::unique_ptr<WarcWriter> writer) : writer_(std::move(writer)) {}

WarcCapture::~WarcCapture() {
  // Clears the global only while it still points here, so a capture installed later keeps its
  // place.
  if (exchangeTap == this) exchangeTap = nullptr;
}

std::unique_ptr<WarcCapture> WarcCapture::Start(const std::string& archive_dir,
                                                const std::string& stamp,
                                                std::vector<std::string> arguments) {
  std::unique_ptr<WarcWriter> writer =
      WarcWriter::Open(archive_dir, stamp, ToUtf8(ArchiveHost()), std::move(arguments));
  if (!writer) return nullptr;
  std::unique_ptr<WarcCapture> capture(new WarcCapture(std::move(writer)));
  // The global does not own the capture: the caller must keep the returned object for as long as
  // exchanges are to be recorded.
  exchangeTap = capture.get();
  return capture;
}

std::unique_ptr<Capture> WarcCapture::Begin(std::string_view target_uri, std::string_view peer,
                                            std::string request,
                                            std::chrono::system_clock::time_point sent) {
  std::unique_ptr<WarcExchange> exchange =
      writer_->Begin(target_uri, peer, std::move(request), sent);
  if (!exchange) return nullptr;
  return std::make_unique<WarcCaptureExchange>(std::move(exchange));
}

bool WarcCapture::Close() {
  // The tap goes first, so that no new exchange reaches a writer that is closing.
  if (exchangeTap == this) exchangeTap = nullptr;
  return writer_->Close();
}
