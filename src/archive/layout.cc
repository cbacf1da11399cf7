#include "archive/layout.h"

#include <string_view>

namespace {

const Text kUnknownCategory = u"Unknown Category";

// The header keys and the label each is echoed with.
const struct {
  const char16_t* key;
  const char16_t* label;
} kHeaderKeys[] = {
    {u"ID", u"Entry: #"},
    {u"Author", u"Author: "},
    {u"Date", u"Date submitted: "},
    {u"Title", u"Title: "},
    {u"Description", u"Description: "},
};

// ArchivedEntryNumber over a path of any character type. No character at or
// above U+00C0 lower-cases to a letter of "orv" or "tsq", so comparing the
// extension without regard to ASCII case is the same as lower-casing it first.
template <typename Char>
std::optional<std::basic_string_view<Char>> EntryNumberIn(std::basic_string_view<Char> path) {
  using View = std::basic_string_view<Char>;
  // The last "." and the last separator ("/" or "\\"), in one pass from the end.
  size_t dot = View::npos;
  size_t name_start = 0;
  for (size_t i = path.size(); i-- > 0;) {
    const Char c = path[i];
    if (c == Char('/') || c == Char('\\')) {
      name_start = i + 1;
      break;
    }
    if (c == Char('.') && dot == View::npos) dot = i;
  }
  if (dot == View::npos) return std::nullopt;
  const View extension = path.substr(dot + 1);
  auto is_extension = [&](const char* name) {
    if (extension.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) {
      if ((static_cast<unsigned>(extension[i]) | 0x20u) != static_cast<unsigned>(name[i])) return false;
    }
    return true;
  };
  if (!is_extension("orv") && !is_extension("tsq")) return std::nullopt;
  const View base_name = path.substr(name_start, dot - name_start);
  // The first " - "; none when the name begins with it.
  for (size_t i = 0; i + 2 < base_name.size(); ++i) {
    if (base_name[i] == Char(' ') && base_name[i + 1] == Char('-') && base_name[i + 2] == Char(' ')) {
      if (i == 0) return std::nullopt;
      return base_name.substr(0, i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Language> FindLanguage(const Text& extension) {
  if (extension == u"orv") return Language{u"Orvelan", u";"};
  if (extension == u"tsq") return Language{u"Tessaric", u"'"};
  return std::nullopt;
}

DownloadName SplitDownloadName(const Text& request_path) {
  DownloadName result;
  const size_t slash = request_path.find_last_of(u"/\\");
  result.name = slash == Text::npos ? request_path : request_path.substr(slash + 1);
  const size_t dot = result.name.rfind(u'.');
  if (dot == Text::npos) {
    result.base = result.name;
  } else {
    result.base = result.name.substr(0, dot);
    result.extension = result.name.substr(dot + 1);
  }
  return result;
}

Text SanitiseTitle(const Text& title) {
  Text result = title;
  for (char16_t& c : result) {
    if (Text(u"\\/:*?\"<>|").find(c) != Text::npos) c = u'_';
  }
  return result;
}

Text CategoryDirName(const Text& category) {
  const Text name = SanitiseTitle(category.empty() ? kUnknownCategory : category);
  if (name == u"." || name == u"..") return kUnknownCategory;
  return name;
}

Text EntryDirPath(const Language& language, const Text& category) {
  return language.directory + u"/" + CategoryDirName(category);
}

Text TemporaryPath(const Text& entry_dir, const DownloadName& name) {
  return entry_dir + u"/" + name.name;
}

Text ArchivePath(const Text& entry_dir, const DownloadName& name, const Text& title) {
  return entry_dir + u"/" + name.base + u" - " + title + u"." + name.extension;
}

Text FitTitle(const DownloadName& name, const Text& title, size_t name_max) {
  const size_t fixed = ToUtf8(name.base + u" - ." + name.extension).size();
  size_t used = fixed;
  size_t kept = 0;
  for (; kept < title.size(); ++kept) {
    used += ToUtf8(title.substr(kept, 1)).size();
    if (used > name_max) break;
  }
  return title.substr(0, kept);
}

std::optional<HeaderLine> ParseHeaderLine(const Text& line) {
  if (Left(line, 2) != u"; ") return std::nullopt;
  const int separator = Find(line, u": ", 3);
  if (separator == 0) return std::nullopt;
  HeaderLine header{Mid(line, 3, separator - 3), Mid(line, separator + 2, -1)};
  for (const auto& k : kHeaderKeys) {
    if (header.key == k.key) return header;
  }
  return std::nullopt;
}

Text HeaderEcho(const HeaderLine& header) {
  for (const auto& k : kHeaderKeys) {
    if (header.key == k.key) return u"\t" + Text(k.label) + header.value;
  }
  return u"\t" + header.key + u": " + header.value;
}

std::vector<Text> WarningBlock(const Language& language) {
  const Text& marker = language.comment_marker;
  const Text rule = marker + u" " + Text(78, u'-');
  return {u"", rule, marker + u" WARNING: This code has NOT been declared as Public Domain!", rule,
          u""};
}

std::optional<Text> ArchivedEntryNumber(const Text& path) {
  const std::optional<std::u16string_view> number = EntryNumberIn(std::u16string_view(path));
  if (!number) return std::nullopt;
  return Text(*number);
}

std::optional<std::string_view> ArchivedEntryNumberBytes(std::string_view path) {
  return EntryNumberIn(path);
}
