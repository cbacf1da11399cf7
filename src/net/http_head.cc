#include "net/http_head.h"

namespace {

// The field's value when its name (before the first ":") is `name`.
std::optional<Text> FieldValue(const Text& field, const Text& name) {
  const size_t colon = field.find(u':');
  if (colon == Text::npos || Lower(field.substr(0, colon)) != name) return std::nullopt;
  const size_t first = field.find_first_not_of(u" \t", colon + 1);
  if (first == Text::npos) return Text();
  return field.substr(first, field.find_last_not_of(u" \t") - first + 1);
}

std::optional<int64_t> DecimalLength(const Text& value) {
  if (value.empty() || value.size() > 18) return std::nullopt;
  int64_t length = 0;
  for (const char16_t c : value) {
    if (c < u'0' || c > u'9') return std::nullopt;
    length = length * 10 + (c - u'0');
  }
  return length;
}

}  // namespace

std::optional<Text> HeaderValue(const std::vector<Text>& fields, const Text& name) {
  std::optional<Text> value;
  for (const Text& field : fields) {
    if (std::optional<Text> v = FieldValue(field, name)) value = std::move(v);
  }
  return value;
}

std::optional<int64_t> ContentLength(const std::vector<Text>& fields) {
  std::optional<int64_t> length;
  for (const Text& field : fields) {
    const std::optional<Text> value = FieldValue(field, u"content-length");
    if (!value) continue;
    const std::optional<int64_t> this_length = DecimalLength(*value);
    if (!this_length || (length && *length != *this_length)) return std::nullopt;
    length = this_length;
  }
  return length;
}
