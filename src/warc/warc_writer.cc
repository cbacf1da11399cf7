#include "warc/warc_writer.h"

struct WarcExchange::State {};
struct WarcWriter::State {};

WarcExchange::WarcExchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
WarcExchange::~WarcExchange() = default;

void WarcExchange::Received(std::span<const uint8_t>) {}

std::optional<WarcLocation> WarcExchange::End(WarcTruncation, const WarcRevisit*) {
  return std::nullopt;
}

WarcWriter::WarcWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
WarcWriter::~WarcWriter() = default;

std::unique_ptr<WarcWriter> WarcWriter::Open(const std::string&, const std::string&,
                                             const std::string&, std::vector<std::string>) {
  return std::make_unique<WarcWriter>(std::make_unique<State>());
}

std::unique_ptr<WarcExchange> WarcWriter::Begin(std::string_view, std::string_view, std::string,
                                                std::chrono::system_clock::time_point) {
  return std::make_unique<WarcExchange>(std::make_unique<WarcExchange::State>());
}

bool WarcWriter::Close() { return true; }

bool WarcWriter::failed() const { return false; }
