/*
 * Turns text into the form each output needs: HTML, CSV, JSON or a URL path. The text functions
 * escape code units first and convert to UTF-8 last, while UrlPath works directly on bytes.
 */
#include "catalogue/escape.h"

std::string HtmlText(const Text& text) {
  if (text.find_first_of(u"&<>\"'") == Text::npos) return ToUtf8(text);
  Text escaped;
  escaped.reserve(text.size());
  // One pass over the source means the "&" of an added reference is not escaped again.
  for (char16_t c : text) {
    switch (c) {
      case u'&': escaped += u"&amp;"; break;
      case u'<': escaped += u"&lt;"; break;
      case u'>': escaped += u"&gt;"; break;
      case u'"': escaped += u"&quot;"; break;
      case u'\'': escaped += u"&#39;"; break;
      default: escaped += c;
    }
  }
  return ToUtf8(escaped);
}

std::string CsvField(const Text& text) {
  if (text.find_first_of(u",\"\r\n") == Text::npos) return ToUtf8(text);
  return "\"" + ToUtf8(ReplaceAll(text, u"\"", u"\"\"")) + "\"";
}

std::string CsvSiteField(const Text& text) {
  if (text.empty() || Text(u"=+-@\t\r").find(text[0]) == Text::npos) return CsvField(text);
  // The apostrophe is added before quoting, so it lands inside the quotes: =A1,B1 becomes
  // "'=A1,B1".
  return CsvField(u"'" + text);
}

std::string JsonString(const Text& text) {
  static const char kHex[] = "0123456789abcdef";
  Text escaped = u"\"";
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      escaped += u'\\';
      escaped += c;
    } else if (c < 0x20 || c == u'<' || c == u'>' || c == u'&') {
      escaped += u"\\u00";
      escaped += static_cast<char16_t>(kHex[c >> 4]);
      escaped += static_cast<char16_t>(kHex[c & 15]);
    } else {
      escaped += c;
    }
  }
  escaped += u'"';
  return ToUtf8(escaped);
}

std::string UrlPath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url;
  url.reserve(path.size());
  // The bytes must be unsigned, or one above 0x7F could give a negative index into kHex. The byte
  // 0xC3 becomes %C3.
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}
