#include "archive/download_worker.h"

#include <optional>
#include <vector>

#include "archive/file_stream.h"
#include "archive/file_system.h"
#include "archive/layout.h"
#include "common/console.h"
#include "common/fatal_stop.h"
#include "common/settings.h"
#include "net/http_head.h"
#include "net/socket_stream.h"

std::mutex dirLock;

namespace {

// Passes a stream through, counting the bytes its readers consume.
class CountingStream : public ByteStream {
 public:
  explicit CountingStream(ByteStream& inner) : inner_(inner) {}
  bool Eof() override { return inner_.Eof(); }
  void Close() override { inner_.Close(); }
  size_t Write(const uint8_t* bytes, size_t count) override { return inner_.Write(bytes, count); }
  std::span<const uint8_t> Fill() override { return inner_.Fill(); }
  void Consume(size_t count) override {
    consumed_ += count;
    inner_.Consume(count);
  }
  uint64_t consumed() const { return consumed_; }

 private:
  ByteStream& inner_;
  uint64_t consumed_ = 0;
};

}  // namespace

Text RequestTarget(const Text& request_path) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  Text target;
  for (const char16_t c : request_path) {
    const unsigned byte = c & 0xFF;
    if (byte <= 0x20 || byte == 0x7F) {
      target += u'%';
      target += kHex[byte >> 4];
      target += kHex[byte & 0xF];
    } else {
      target += c;
    }
  }
  return target;
}

void DownloadCode(Download record) {
  const Text category = record.category.empty() ? Text(u"Unknown Category") : record.category;
  const Text request_path = u"/codearcs/" + record.url;
  const DownloadName names = SplitDownloadName(request_path);

  const std::shared_ptr<TcpSocket> socket = CreateTcpSocket();
  if (!socket || !Connect(*socket, HostAddress(ArchiveHost()), kArchivePort)) return;
  SetIoTimeout(*socket, transportTimeouts.receive);
  SocketStream connection(socket, true);

  const std::optional<Language> language = FindLanguage(names.extension);
  if (!language) {
    FatalStop(u"Unexpected file type \"" + names.extension + u"\"! See DownloadCode Function...");
  }

  const Text entry_dir = EntryDirPath(*language, category);
  {
    std::lock_guard<std::mutex> lock(dirLock);
    if (!PathExists(entry_dir)) CreateDirectories(entry_dir);
  }
  const Text temporary_path = TemporaryPath(entry_dir, names);
  const std::unique_ptr<FileStream> file = FileStream::Create(temporary_path);
  if (!file) {
    connection.Close();
    return;
  }

  WriteLines(connection, {u"GET " + RequestTarget(request_path) + u" HTTP/1.1",
                          u"Host: " + ArchiveHost(), u"User-Agent: Vantrel", u"Accept: text/plain",
                          u""});

  // The head is skipped; only its Content-Length is noted, to tell a short body.
  CountingStream response(connection);
  std::vector<Text> fields;
  for (bool status_line = true;; status_line = false) {
    Text line = ReadLine(response);
    if (line.empty()) break;
    if (!status_line) fields.push_back(std::move(line));
  }
  const uint64_t head_bytes = response.consumed();

  LogLine(u"");
  if (record.pd == 2) {
    for (const Text& line : WarningBlock(*language)) WriteLine(*file, line);
  }
  LogLine(u"\tCategory: " + category);

  // Header lines count among the first five body lines only; the rest of the
  // body is copied as it stands.
  Text title;
  bool ended = false;
  for (int line_number = 0; line_number < 5 && !ended; ++line_number) {
    Text line = ReadLine(response);
    if (const std::optional<HeaderLine> header = ParseHeaderLine(line)) {
      PrintLine(HeaderEcho(*header));
      if (header->key == u"Title") title = header->value;
      if (names.extension == u"tsq") line[0] = u'\'';
    }
    WriteLine(*file, line);
    ended = response.Eof();
  }
  if (!ended) CopyLines(response, *file);
  file->Close();

  // Short: the announced length did not arrive, or, without one, a receive
  // failed where the host should have closed.
  const uint64_t body_bytes = response.consumed() - head_bytes;
  const std::optional<int64_t> announced = ContentLength(fields);
  const bool known_short = announced ? body_bytes < static_cast<uint64_t>(*announced) : socket->receive_failed();
  const Text archive_path = ArchivePath(entry_dir, names, SanitiseTitle(title));
  if (known_short || !RenameNoReplace(temporary_path, archive_path)) DeleteFile(temporary_path);
  connection.Close();
}
