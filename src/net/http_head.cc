/*
 * Reduces an HTTP response head to a few facts and derives from them how the body ends.
 * ReadResponseHead passes the first non-empty line to AddFirst and later ones to Add, which sets
 * complete at the empty line. FramingOf is meant for the finished head: until complete is set it
 * answers kToClose, whatever fields were seen.
 */
#include "net/http_head.h"

#include "net/host_pace.h"

#include <optional>
#include <vector>

namespace {

// A head line longer than this is read whole but only this much of it is kept:
// enough for every field that framing needs and for the validators an
// archived file's provenance records.
constexpr size_t kHeadLineKeep = 4096;
// Empty lines passed over before a status line.
constexpr int kLeadingEmptyLines = 4;

const Text kChunkedLine = u"transfer-encoding: chunked";

// The field's value, blanks trimmed, when its name (before the first ":") is `name`.
std::optional<Text> FieldValue(const Text& field, const Text& name) {
  const size_t colon = field.find(u':');
  // Only the field's side is lower-cased, so `name` must be given in lower case. The colon has to
  // stand right after the name: "etag : x" does not match "etag".
  if (colon == Text::npos || colon != name.size() || Lower(field.substr(0, colon)) != name) {
    return std::nullopt;
  }
  const size_t first = field.find_first_not_of(u" \t", colon + 1);
  // A field that is present but blank gives an empty text, which callers can tell from the nullopt
  // of a different field.
  if (first == Text::npos) return Text();
  return field.substr(first, field.find_last_not_of(u" \t") - first + 1);
}

std::optional<int64_t> DecimalLength(const Text& value) {
  // Eighteen digits stay below 10^18, which an int64_t holds, so the loop cannot overflow. Signs
  // and inner blanks fail the digit test.
  if (value.empty() || value.size() > 18) return std::nullopt;
  int64_t length = 0;
  for (const char16_t c : value) {
    if (c < u'0' || c > u'9') return std::nullopt;
    length = length * 10 + (c - u'0');
  }
  return length;
}

// The items of a comma-separated field value, lower-cased, blanks trimmed;
// at least one, empty for an empty value.
std::vector<Text> ListItems(const Text& value) {
  std::vector<Text> items;
  for (const Text& piece : SplitText(Lower(value), u",")) {
    const size_t first = piece.find_first_not_of(u" \t");
    items.push_back(first == Text::npos
                        ? Text()
                        : piece.substr(first, piece.find_last_not_of(u" \t") - first + 1));
  }
  return items;
}

}  // namespace

// No Connection field is sent, so by HTTP/1.1's default the connection stays open for further
// requests.
std::array<Text, 5> GetRequestLines(const Text& target, const Text& host) {
  return {u"GET " + target + u" HTTP/1.1", u"Host: " + host, u"User-Agent: Vantrel",
          u"Accept: text/plain", u""};
}

Text StatusCode(const Text& line) {
  if (Left(line, 5) != u"HTTP/") return Text();
  return Mid(line, Find(line, u" ", 1) + 1, 3);
}

void ResponseHead::AddFirst(const Text& line) {
  http_status = Left(line, 5) == u"HTTP/";
  http11 = Left(line, 9) == u"HTTP/1.1 ";
  status = StatusCode(line);
  // Add sees the first line too, which is how `ok` gets its first value. A later "HTTP/" line can
  // change `ok`, but status and http11 stay as set here.
  Add(line);
}

bool ResponseHead::refusal() const { return complete && http_status && IsRefusal(status); }

void ResponseHead::Add(const Text& line) {
  // The prefix is 26 characters long and must match exactly, blank included:
  // "Transfer-Encoding:chunked" leaves this flag unset but still sets `chunked` below, the one
  // FramingOf uses.
  if (Lower(Left(line, 26)) == kChunkedLine) chunked_line = true;
  if (Left(line, 5) == u"HTTP/") ok = StatusCode(line) == u"200";
  if (line.empty()) {
    complete = true;
    return;
  }
  if (std::optional<Text> coding = FieldValue(line, u"transfer-encoding")) {
    // "gzip, chunked" gives true and "chunked, gzip" false. back() relies on ListItems returning
    // at least one item.
    chunked = ListItems(*coding).back() == u"chunked";  // the last coding
  }
  if (std::optional<Text> value = FieldValue(line, u"connection")) {
    for (const Text& option : ListItems(*value)) {
      if (option == u"close") connection_close = true;
    }
  }
  if (std::optional<Text> value = FieldValue(line, u"keep-alive")) {
    for (const Text& parameter : ListItems(*value)) {
      if (Left(parameter, 4) != u"max=") continue;
      // "timeout=5, max=100" stores 100; an unreadable number leaves the earlier value in place.
      if (const std::optional<int64_t> max = DecimalLength(parameter.substr(4))) {
        keep_alive_max = *max;
      }
    }
  }
  if (std::optional<Text> value = FieldValue(line, u"etag")) etag = std::move(value);
  if (std::optional<Text> value = FieldValue(line, u"last-modified")) {
    last_modified = std::move(value);
  }
  if (std::optional<Text> value = FieldValue(line, u"retry-after")) retry_after = *value;
  if (std::optional<Text> value = FieldValue(line, u"content-length")) {
    const std::optional<int64_t> this_length = DecimalLength(*value);
    // Lengths 10 and 10 keep 10, while 10 and 12 become unreadable. Neither branch leaves
    // kUnreadable, so a later good field cannot restore a length.
    if (!this_length || (length_state == Length::kValue && length != *this_length)) {
      length_state = Length::kUnreadable;
    } else if (length_state == Length::kNone) {
      length_state = Length::kValue;
      length = *this_length;
    }
  }
}

ResponseHead ReadResponseHead(ByteStream& stream) {
  ResponseHead head;
  for (int empty_lines = 0;; ++empty_lines) {
    bool arrived = false;
    const Text first = ReadLine(stream, &arrived, kHeadLineKeep);
    if (!arrived) return head;
    if (!first.empty()) {
      head.AddFirst(first);
      break;
    }
    if (empty_lines == kLeadingEmptyLines) return head;
  }
  for (;;) {
    bool arrived = false;
    const Text line = ReadLine(stream, &arrived, kHeadLineKeep);
    // A line cut off by the stream's end is not added, so a Content-Length that lost its last
    // digits is never taken for a value.
    if (!arrived) return head;
    head.Add(line);
    if (head.complete) return head;
  }
}

BodyFraming FramingOf(const ResponseHead& head) {
  if (!head.complete) return {};
  // Tested before the fields, because a 304 may carry the Content-Length of a body it does not
  // send; a reader trusting it would wait for bytes that never come.
  if (head.status == u"204" || head.status == u"304") return {BodyFraming::kLength, 0};
  if (head.chunked) return {BodyFraming::kChunked, 0};
  if (head.has_length()) return {BodyFraming::kLength, head.length};
  return {};
}
