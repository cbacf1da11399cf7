#pragma once

#include <string>
#include <string_view>

#include "common/text.h"

// Every text the catalogue takes from the archive (names, header values) is
// written through one of these. Each character of a text is one code unit;
// the results are UTF-8.

// The text as HTML character data or a quoted attribute value: & < > " '
// become character references, everything else stands as it is.
std::string HtmlText(const Text& text);

// The text as one field of an RFC 4180 record: in double quotes, each quote
// doubled, when it holds a comma, a quote, CR or LF; as it is otherwise.
std::string CsvField(const Text& text);

// A field whose text came from the site, as CsvField writes it, except that a
// text starting with = + - @, a tab or CR gets a leading apostrophe first, so
// a spreadsheet shows it as text instead of running it as a formula.
std::string CsvSiteField(const Text& text);

// The text as a JSON string, quotes included, safe inside a <script> element:
// besides quote, backslash and control characters, < > & are written as
// \u escapes, so no "</script" or "<!--" can appear.
std::string JsonString(const Text& text);

// A relative path (the file system's bytes, "/" between components) as a URL
// path: every byte but the unreserved ones and "/" percent-encoded, so the
// result needs no further escaping in HTML.
std::string UrlPath(std::string_view path);
