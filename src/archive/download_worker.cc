#include "archive/download_worker.h"

#include <array>
#include <optional>

#include "archive/download_tally.h"
#include "archive/file_stream.h"
#include "archive/file_system.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "common/console.h"
#include "common/fatal_stop.h"
#include "common/settings.h"
#include "net/host_pace.h"
#include "net/http_head.h"
#include "net/response_body.h"
#include "net/socket_stream.h"

std::mutex dirLock;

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

namespace {

// A 2xx status: three characters, "2" then two digits.
bool IsSuccess(const Text& status) {
  return status.size() == 3 && status[0] == u'2' && status[1] >= u'0' && status[1] <= u'9' &&
         status[2] >= u'0' && status[2] <= u'9';
}

// The one line of a download that ends without an archive file; control
// characters of the download name are shown as "?".
void LogNotArchived(const DownloadName& names, const Text& reason) {
  Text shown = names.name;
  for (char16_t& c : shown) {
    if (c < 0x20 || c == 0x7F) c = u'?';
  }
  LogLine(u"\tNot archived: " + shown + u" (" + reason + u")");
  ++downloadTally.not_archived;
}

// Appends the manifest and provenance lines of a file just renamed into place
// (its stream closed). Should they fail, the file stays archived without them,
// which verifying the archive reports.
void RecordArchivedFile(const Text& archive_path, FileStream& file, int32_t entry,
                        const Text& address, const std::string& fetched,
                        const ResponseHead& head) {
  Provenance provenance;
  provenance.path = FileSystemPath(archive_path).value_or(std::string());
  provenance.entry = entry;
  provenance.sha256 = file.HexDigest();
  provenance.bytes = file.size();
  provenance.url = TextToBytes(address);
  provenance.fetched = fetched;
  provenance.status = ParseInt(head.status);
  if (head.etag) provenance.etag = TextToBytes(*head.etag);
  if (head.last_modified) provenance.last_modified = TextToBytes(*head.last_modified);
  AppendRecords("", ManifestLine(provenance.sha256, provenance.path), ProvenanceLine(provenance));
}

}  // namespace

void DownloadCode(Download record) {
  SourceConnection connection;
  DownloadCode(std::move(record), connection);
}

void DownloadCode(Download record, SourceConnection& connection) {
  const Text category = record.category.empty() ? Text(u"Unknown Category") : record.category;
  const Text request_path = u"/codearcs/" + record.url;
  const DownloadName names = SplitDownloadName(request_path);

  SocketStream* stream = connection.Open();
  if (!stream) {
    LogNotArchived(names, u"no connection");
    return;
  }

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
  // A download name that reads as an archived entry's file name must not
  // truncate that file: such a download is left alone. (Nothing has been
  // sent on the connection yet: it stays as it is for the next download.)
  if (ArchivedEntryNumber(temporary_path) && PathExists(temporary_path)) {
    LogNotArchived(names, u"name taken");
    return;
  }
  const std::unique_ptr<FileStream> file = FileStream::Create(temporary_path);
  if (!file) {
    LogNotArchived(names, u"cannot write");
    return;
  }

  // Ends the download without an archive file.
  const auto give_up = [&](const Text& reason) {
    connection.Close();
    file->Close();
    DeleteFile(temporary_path);
    LogNotArchived(names, reason);
  };
  // Sends the request when hostPace gives it its turn and waits for its
  // answer's first byte; false when the connection ended or failed first.
  const Text request_target = RequestTarget(request_path);
  const std::array<Text, 5> request_lines = GetRequestLines(request_target, ArchiveHost());
  const auto request = [&](SocketStream& on) {
    WriteLines(on, request_lines);
    return !on.Fill().empty();
  };
  // A refusal (429, 503) is read to its end by its framing and the request
  // made again once the pace allows, on the same connection when the host
  // keeps it. Once the run stops asking, the file is not archived.
  ResponseHead head;
  Text refused;  // "status " and the status of this file's last refusal
  for (int refusals = 0;; ++refusals) {
    std::optional<HostPace::Clock::time_point> sent = hostPace.Turn();
    bool arrived = sent && request(*stream);
    // A host may close a kept connection while the request is on its way: the
    // request goes once more, on a new connection, and that answer counts.
    if (sent && !arrived && connection.reused()) {
      stream = connection.Reopen();
      if (!stream) return give_up(u"no connection");
      sent = hostPace.Turn();
      arrived = sent && request(*stream);
    }
    if (!sent) return give_up(refusals > 0 ? refused : u"status " + hostPace.stop_status());
    head = arrived ? ReadResponseHead(*stream) : ResponseHead();
    if (!head.refusal()) break;
    refused = u"status " + head.status;
    ResponseBody refusal(*stream, FramingOf(head), /*decode_chunks=*/false);
    refusal.Drain();
    if (FramingOf(head).kind != BodyFraming::kToClose && refusal.complete() && head.persistent() &&
        head.keep_alive_max != 0) {
      connection.Keep();
    } else {
      connection.Close();
    }
    if (!hostPace.Refused(head.status, head.retry_after, refusals + 1, *sent)) return give_up(refused);
    stream = connection.Open();
    if (!stream) return give_up(u"no connection");
  }

  // Only a complete head with a 2xx status line leads to a body worth
  // archiving; any other answer is left unread. Of the rest of the head, only
  // what frames the body is noted. The body ends with its framing (or,
  // without one, with the host's close), and its bytes are archived as
  // received, chunk-size lines included.
  const std::string fetched = Rfc3339Now();
  if (!head.complete || !head.http_status || !IsSuccess(head.status)) {
    const bool answered = head.complete && head.http_status;
    return give_up(answered ? u"status " + head.status : Text(u"no answer"));
  }
  const BodyFraming framing = FramingOf(head);
  ResponseBody body(*stream, framing, /*decode_chunks=*/false);

  LogLine(u"");
  if (record.pd == 2) {
    for (const Text& line : WarningBlock(*language)) WriteLine(*file, line);
  }
  LogLine(u"\tCategory: " + category);

  // Header lines count among the first five body lines only; the rest of the
  // body is copied as it stands. The text after the body's last line end is
  // one more line, empty or not.
  Text title;
  bool ended = false;
  for (int line_number = 0; line_number < 5 && !ended; ++line_number) {
    bool terminated = false;
    // A line too long to be a header line goes to the file as it arrives.
    if (std::optional<Text> line = ReadShortLine(body, kHeaderLineLimit, *file, &terminated)) {
      if (const std::optional<HeaderLine> header = ParseHeaderLine(*line)) {
        PrintLine(HeaderEcho(*header));
        if (header->key == u"Title") title = header->value;
        if (names.extension == u"tsq") (*line)[0] = u'\'';
      }
      WriteLine(*file, *line);
    }
    ended = !terminated;
  }
  if (!ended) CopyLines(body, *file);
  file->Close();

  // Short: the framing did not complete, or, without framing, a receive
  // failed (a reset or a silent host) where the host should have closed.
  const bool complete = framing.kind == BodyFraming::kToClose
                            ? !connection.socket()->receive_failed()
                            : body.complete();
  // A framed body ends where its framing says. The connection is kept for the
  // next download when the host keeps it too, and closed here otherwise,
  // rather than waiting for the host to close it.
  if (framing.kind != BodyFraming::kToClose && complete && head.persistent() &&
      head.keep_alive_max != 0) {
    connection.Keep();
  } else {
    connection.Close();
  }
  const Text archive_path =
      ArchivePath(entry_dir, names, FitTitle(names, SanitiseTitle(title), NameMax(entry_dir)));
  Text failure;
  if (!complete) {
    failure = u"cut short";
  } else if (file->failed()) {
    failure = u"cannot write";
  } else {
    const RenameResult renamed = RenameNoReplace(temporary_path, archive_path);
    if (renamed == RenameResult::kNameTaken) failure = u"name taken";
    if (renamed == RenameResult::kFailed) failure = u"cannot rename";
    if (renamed == RenameResult::kRenamed) {
      ++downloadTally.archived;
      RecordArchivedFile(archive_path, *file, record.entry,
                         u"http://" + ArchiveHost() + request_target, fetched, head);
    }
  }
  if (!failure.empty()) {
    DeleteFile(temporary_path);
    LogNotArchived(names, failure);
  }
}
