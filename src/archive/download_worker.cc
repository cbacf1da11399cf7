#include "archive/download_worker.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "archive/download_tally.h"
#include "archive/file_digest.h"
#include "archive/file_stream.h"
#include "archive/file_system.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/refresh.h"
#include "archive/temporary_claim.h"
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
// characters of the download name are shown as "?". Counted unless the
// entry's archived file stays as the site's last version (it is gone there).
void LogNotArchived(const DownloadName& names, const Text& reason, bool counted = true) {
  Text shown = names.name;
  for (char16_t& c : shown) {
    if (c < 0x20 || c == 0x7F) c = u'?';
  }
  LogLine(u"\tNot archived: " + shown + u" (" + reason + u")");
  if (counted) ++downloadTally.not_archived;
}

// The provenance line of a file fetched from address, its bytes `digest`.
Provenance FetchedRecord(const Text& archive_path, const FileStream& file,
                         const std::string& digest, int32_t entry, const Text& address,
                         const std::string& fetched, const ResponseHead& head) {
  Provenance provenance;
  provenance.path = FileSystemPath(archive_path).value_or(std::string());
  provenance.entry = entry;
  provenance.sha256 = digest;
  provenance.bytes = file.size();
  provenance.url = TextToBytes(address);
  provenance.fetched = fetched;
  provenance.status = ParseInt(head.status);
  if (head.etag) provenance.etag = TextToBytes(*head.etag);
  if (head.last_modified) provenance.last_modified = TextToBytes(*head.last_modified);
  return provenance;
}

// A validator that can go back to the host on a header line: no line end or
// other control character (the log could have been edited).
bool Sendable(const std::optional<std::string>& value) {
  return value && !value->empty() &&
         std::none_of(value->begin(), value->end(), [](char c) {
           return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
         });
}

// The request lines for a source. On a refresh the archived file's latest
// provenance line gives its validators (If-None-Match, If-Modified-Since),
// unless it was fetched from another address or the page's public-domain
// status differs from the file's: its bytes depend on both.
std::vector<Text> SourceRequestLines(const Text& target, const Text& address,
                                     const ArchivedEntry* archived,
                                     const std::optional<Provenance>& latest,
                                     const Download& record, const Language& language) {
  const std::array<Text, 5> lines = GetRequestLines(target, ArchiveHost());
  std::vector<Text> request(lines.begin(), lines.end() - 1);
  if (archived && latest && latest->url == TextToBytes(address) &&
      HasWarningBlock(archived->path, language) == (record.pd == 2)) {
    if (Sendable(latest->etag)) {
      request.push_back(u"If-None-Match: " + BytesToText(*latest->etag));
    }
    if (Sendable(latest->last_modified)) {
      request.push_back(u"If-Modified-Since: " + BytesToText(*latest->last_modified));
    }
  }
  request.push_back(lines.back());
  return request;
}

// Keeps the connection for the next download when its answer was read to
// the end its framing gave (`read_whole`) and the host keeps it; else closes it.
void KeepOrClose(SourceConnection& connection, const ResponseHead& head, bool read_whole) {
  if (read_whole && head.persistent() && head.keep_alive_max != 0) {
    connection.Keep();
  } else {
    connection.Close();
  }
}

// Sends the request when hostPace gives it its turn and reads its answer's
// head. A refusal (429, 503) is read to its end by its framing and the
// request made again once the pace allows, on the same connection when the
// host keeps it. Returns the head of the answer that is not a refusal, or
// none with *failure saying why there is none; the connection is then closed
// or kept as the refusal left it. *stream is the connection's current stream.
std::optional<ResponseHead> AskForSource(SourceConnection& connection, SocketStream*& stream,
                                         std::span<const Text> request_lines,
                                         const Text& address, Text* failure) {
  // False when the connection ended or failed before the answer's first byte.
  const auto request = [&](SocketStream& on) {
    on.OpenExchange(TextToBytes(address), LinesSize(request_lines));
    WriteLines(on, request_lines);
    return !on.Fill().empty();
  };
  Text refused;  // "status " and the status of this file's last refusal
  for (int refusals = 0;; ++refusals) {
    std::optional<HostPace::Clock::time_point> sent = hostPace.Turn();
    bool arrived = sent && request(*stream);
    // A host may close a kept connection while the request is on its way: the
    // request goes once more, on a new connection, and that answer counts.
    if (sent && !arrived && connection.reused()) {
      stream = connection.Reopen();
      if (!stream) {
        *failure = u"no connection";
        return std::nullopt;
      }
      sent = hostPace.Turn();
      arrived = sent && request(*stream);
    }
    if (!sent) {
      *failure = refusals > 0 ? refused : u"status " + hostPace.stop_status();
      return std::nullopt;
    }
    ResponseHead head = arrived ? ReadResponseHead(*stream) : ResponseHead();
    if (!head.refusal()) return head;
    refused = u"status " + head.status;
    ResponseBody refusal(*stream, FramingOf(head), /*decode_chunks=*/false);
    refusal.Drain();
    stream->FinishExchange(refusal.complete());
    KeepOrClose(connection, head, FramingOf(head).kind != BodyFraming::kToClose && refusal.complete());
    if (!hostPace.Refused(head.status, head.retry_after, refusals + 1, *sent)) {
      *failure = refused;
      return std::nullopt;
    }
    stream = connection.Open();
    if (!stream) {
      *failure = u"no connection";
      return std::nullopt;
    }
  }
}

// What receiving a source's body into its temporary file came to.
struct Received {
  Text title;             // the last "Title" header among the first five lines
  bool complete = false;  // the body ended as its framing (or the host's close) says
  FinishedExchange exchange;  // the exchange that brought it, not yet kept
};

// Writes the warning block (pd 2) and the body into the file, as received,
// chunk-size lines included, and closes the file; echoes the category and the
// header values on the console, or, with `held`, keeps those lines there for
// the caller to print. The connection is kept for the next download when the
// body was framed and complete and the host keeps it; else closed.
Received ReceiveSource(SourceConnection& connection, SocketStream& stream,
                       const ResponseHead& head, FileStream& file, const Download& record,
                       const Language& language, const Text& category,
                       std::vector<Text>* held) {
  const BodyFraming framing = FramingOf(head);
  ResponseBody body(stream, framing, /*decode_chunks=*/false);
  const auto echo = [held](const Text& line, bool locked) {
    if (held) held->push_back(line);
    else if (locked) LogLine(line);
    else PrintLine(line);
  };
  echo(u"", true);
  if (record.pd == 2) {
    for (const Text& line : WarningBlock(language)) WriteLine(file, line);
  }
  echo(u"\tCategory: " + category, true);

  // Header lines count among the first five body lines only; the rest of the
  // body is copied as it stands. The text after the body's last line end is
  // one more line, empty or not.
  Received received;
  const bool tsq = language.comment_marker == u"'";
  bool ended = false;
  for (int line_number = 0; line_number < 5 && !ended; ++line_number) {
    bool terminated = false;
    // A line too long to be a header line goes to the file as it arrives.
    if (std::optional<Text> line = ReadShortLine(body, kHeaderLineLimit, file, &terminated)) {
      if (const std::optional<HeaderLine> header = ParseHeaderLine(*line)) {
        echo(HeaderEcho(*header), false);
        if (header->key == u"Title") received.title = header->value;
        if (tsq) (*line)[0] = u'\'';
      }
      WriteLine(file, *line);
    }
    ended = !terminated;
  }
  if (!ended) CopyLines(body, file);
  file.Close();

  // Short: the framing did not complete, or, without framing, a receive
  // failed (a reset or a silent host) where the host should have closed.
  received.complete = framing.kind == BodyFraming::kToClose
                          ? !connection.socket()->receive_failed()
                          : body.complete();
  received.exchange = stream.FinishExchange(received.complete);
  // A framed body ends where its framing says; the connection is closed here
  // otherwise, rather than waiting for the host to close it.
  KeepOrClose(connection, head, framing.kind != BodyFraming::kToClose && received.complete);
  return received;
}

// The capture an archived file came from, as a revisit of the given kind
// refers to it.
CaptureRevisit EarlierCapture(const std::optional<Provenance>& latest,
                              CaptureRevisit::Kind kind) {
  CaptureRevisit revisit;
  revisit.kind = kind;
  if (latest) {
    revisit.earlier_uri = latest->url.value_or(std::string());
    revisit.earlier_date = latest->fetched;
  }
  return revisit;
}

// Keeps the exchange that brought a complete source and says where it went.
// On a refresh, bytes equal to the archived file's (`same_payload`) make it a
// revisit.
std::optional<CaptureLocation> KeepCapture(FinishedExchange& exchange, bool same_payload,
                                           const std::optional<Provenance>& latest) {
  if (!exchange) return std::nullopt;
  if (same_payload) {
    const CaptureRevisit revisit = EarlierCapture(latest, CaptureRevisit::Kind::kSamePayload);
    return exchange.End(&revisit);
  }
  return exchange.End();
}

// Gives the complete temporary file its archive name and records it; the
// reason it is not archived otherwise.
Text PublishSource(const Text& temporary_path, const Text& archive_path,
                   const Provenance& version) {
  const RenameResult renamed = RenameNoReplace(temporary_path, archive_path);
  if (renamed == RenameResult::kNameTaken) return u"name taken";
  if (renamed == RenameResult::kFailed) return u"cannot rename";
  ++downloadTally.archived;
  RecordOrSay(version);
  return u"";
}

// On a refresh, publishes what the host sent for an archived entry: bytes
// equal to the archived file's change nothing (the file moves when the page
// names another category), other bytes replace it and keep it in the history.
// The worker's lines, held back until then, are printed when it changed.
// `earlier` is the archived file's digest; none when it cannot be read.
Text PublishRefreshed(const ArchivedEntry& archived, const std::optional<Provenance>& latest,
                      const std::optional<FileDigest>& earlier, const Text& temporary_path,
                      const Text& entry_dir, const Provenance& version,
                      const std::vector<Text>& held) {
  if (earlier && earlier->hex() == version.sha256) {
    DeleteFile(temporary_path);
    return KeepArchived(archived, latest, entry_dir, &version) ? u"" : u"name taken";
  }
  for (const Text& line : held) LogLine(line);
  if (!earlier) return u"cannot read the archived file";
  return ReplaceArchived(archived, latest, *earlier, temporary_path, version);
}

// Creates the entry directory when it is missing; false, with its "Not
// archived" line, when the temporary file cannot be written there (its path
// holds a NUL) or its name is an archived entry's file (which the download
// must not truncate).
bool PrepareEntryDir(const Text& entry_dir, const Text& temporary_path,
                     const DownloadName& names) {
  {
    std::lock_guard<std::mutex> lock(dirLock);
    if (!PathExists(entry_dir)) CreateDirectories(entry_dir);
  }
  if (!FileSystemPath(temporary_path)) {
    LogNotArchived(names, u"cannot write");
    return false;
  }
  if (!ArchivedEntryNumber(temporary_path) || !PathExists(temporary_path)) return true;
  LogNotArchived(names, u"name taken");
  return false;
}

// Creates the temporary file; none, with its "Not archived" line, when it
// cannot be created.
std::unique_ptr<FileStream> CreateTemporaryFile(const Text& temporary_path,
                                                const DownloadName& names) {
  errno = 0;
  std::unique_ptr<FileStream> file = FileStream::Create(temporary_path);
  if (!file) LogNotArchived(names, CannotWrite(errno));
  return file;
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
  const Text temporary_path = TemporaryPath(entry_dir, names);
  // Held until the temporary file is renamed or deleted: declared before the
  // file, it is given back on every way out, after the file is closed.
  const TemporaryClaim claim(temporary_path);
  if (claim.waited()) {
    // The connection waited too: the host may have closed it meanwhile.
    stream = connection.Open();
    if (!stream) {
      LogNotArchived(names, u"no connection");
      return;
    }
  }
  // Nothing has been sent on the connection yet: it stays as it is for the
  // next download.
  if (!PrepareEntryDir(entry_dir, temporary_path, names)) return;
  // The temporary file, created only for an answer whose body is archived.
  std::unique_ptr<FileStream> file;
  // Ends the download without an archive file.
  const auto give_up = [&](const Text& reason, bool counted = true) {
    connection.Close();
    if (file) {
      file->Close();
      DeleteFile(temporary_path);
    }
    LogNotArchived(names, reason, counted);
  };

  const Text request_target = RequestTarget(request_path);
  const Text address = u"http://" + ArchiveHost() + request_target;
  const ArchivedEntry* archived = FindArchivedEntry(record.entry);
  const std::optional<Provenance> latest = archived ? LatestRecord(*archived) : std::nullopt;
  const std::vector<Text> request_lines =
      SourceRequestLines(request_target, address, archived, latest, record, *language);
  Text failure;
  const std::optional<ResponseHead> head =
      AskForSource(connection, stream, request_lines, address, &failure);
  if (!head) return give_up(failure);
  // Only a complete head with a 2xx status line leads to a body worth
  // archiving; any other answer is left unread. Of the rest of the head, only
  // what frames the body and the validators are noted. On a refresh, 304
  // keeps the archived file, and 404 or 410 says the site has removed it.
  const std::string fetched = Rfc3339Now();
  const bool answered = head->complete && head->http_status;
  if (archived && answered && head->status == u"304") {
    const CaptureRevisit revisit = EarlierCapture(latest, CaptureRevisit::Kind::kNotModified);
    stream->FinishExchange(/*whole=*/true).End(&revisit);
    KeepOrClose(connection, *head, true);
    if (!KeepArchived(*archived, latest, entry_dir)) LogNotArchived(names, u"name taken");
    return;
  }
  if (archived && answered && (head->status == u"404" || head->status == u"410")) {
    give_up(u"status " + head->status, /*counted=*/false);
    SayGone(record.entry, *archived, ToUtf8(u"status " + head->status));
    return;
  }
  if (!answered || !IsSuccess(head->status)) {
    return give_up(answered ? u"status " + head->status : Text(u"no answer"));
  }
  file = CreateTemporaryFile(temporary_path, names);
  if (!file) {
    connection.Close();
    return;
  }
  std::vector<Text> held;  // on a refresh, the worker's lines until the bytes differ
  Received received = ReceiveSource(connection, *stream, *head, *file, record, *language,
                                          category, archived ? &held : nullptr);
  const Text archive_path = ArchivePath(
      entry_dir, names, FitTitle(names, SanitiseTitle(received.title), NameMax(entry_dir)));
  if (!received.complete) {
    failure = u"cut short";
  } else if (file->failed()) {
    failure = CannotWrite(file->error());
  } else {
    Provenance version = FetchedRecord(archive_path, *file, file->HexDigest(), record.entry,
                                       address, fetched, *head);
    // The archived file is read once, for the capture and for the refresh.
    const std::optional<FileDigest> earlier =
        archived ? DigestFile(archived->path) : std::nullopt;
    version.warc =
        KeepCapture(received.exchange, earlier && earlier->hex() == version.sha256, latest);
    failure = archived ? PublishRefreshed(*archived, latest, earlier, temporary_path, entry_dir,
                                          version, held)
                       : PublishSource(temporary_path, archive_path, version);
  }
  if (!failure.empty()) {
    DeleteFile(temporary_path);
    LogNotArchived(names, failure);
  }
}
