#include "net/chunk_scan.h"

#include <algorithm>

namespace {

constexpr std::string_view kCodeBlockStart = "<tr ><td class=\"cell\"><pre class=\"code\">";
constexpr std::string_view kCodeBlockEnd = "</pre></td></tr>";
constexpr std::string_view kPieceSeparator = "<br>";
constexpr std::string_view kCategoryLink =
    "<a href=codearcs.php>Code archives</a>/<a href=codearcs.php?cat=";
constexpr std::string_view kInternalError = "ERROR: Internal error";
constexpr std::string_view kPublicDomain =
    "This code has been declared by its author to be Public Domain code.";
constexpr std::string_view kDownloadMarker = ">Download source code<";

// Bytes kept from before the newest ones: a marker that straddles the two is
// then found whole, and the chunk's last bytes are at hand for the code block end.
constexpr size_t kKeptBytes =
    std::max({kCodeBlockEnd.size(), kCategoryLink.size(), kInternalError.size(),
              kPublicDomain.size(), kDownloadMarker.size(), kPieceSeparator.size()}) - 1;

// Appends bytes to text while it holds fewer than ChunkScan::kTextLimit.
void AppendCapped(std::string& text, std::string_view bytes) {
  text.append(bytes.substr(0, ChunkScan::kTextLimit - std::min(text.size(), ChunkScan::kTextLimit)));
}

}  // namespace

void ChunkScan::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  const size_t fresh_start = window_.size();
  window_.append(bytes);
  const std::string_view window = window_;
  const std::string_view fresh = window.substr(fresh_start);

  // A marker wholly inside the kept bytes was looked for before.
  for (auto [seen, marker] : {std::pair{&internal_error_, kInternalError},
                              std::pair{&public_domain_, kPublicDomain},
                              std::pair{&download_marker_, kDownloadMarker}}) {
    if (!*seen) *seen = window.find(marker) != std::string_view::npos;
  }

  // Separators cannot overlap, so each one found ends a piece. (A forward
  // search skips from "<" to "<"; a backward one compares at every byte.)
  size_t separator = std::string_view::npos;
  for (size_t at = window.find(kPieceSeparator); at != std::string_view::npos;
       at = window.find(kPieceSeparator, at + kPieceSeparator.size())) {
    separator = at;
  }
  if (separator != std::string_view::npos && separator + kPieceSeparator.size() > fresh_start) {
    piece_head_ = window.substr(separator + kPieceSeparator.size(), kCodeBlockStart.size());
  } else if (piece_head_.size() < kCodeBlockStart.size()) {
    piece_head_.append(fresh.substr(0, kCodeBlockStart.size() - piece_head_.size()));
  }

  FindCategory(window, fresh_start);
  KeepHead(fresh);
  FindLink(fresh);

  fed_ += bytes.size();
  window_.erase(0, window_.size() - std::min(window_.size(), kKeptBytes));
}

void ChunkScan::FindCategory(std::string_view window, size_t fresh_start) {
  std::string_view rest;
  if (category_state_ == Category::kLink) {
    const size_t link = window.find(kCategoryLink);
    if (link == std::string_view::npos) return;
    // The link's last byte is a newest one, or it would have been found before.
    rest = window.substr(link + kCategoryLink.size());
    category_state_ = Category::kOpen;
  } else {
    rest = window.substr(fresh_start);
  }
  if (category_state_ == Category::kOpen) {
    const size_t open = rest.find('>');
    if (open == std::string_view::npos) return;
    rest.remove_prefix(open + 1);
    category_state_ = Category::kName;
  }
  if (category_state_ == Category::kName) {
    const size_t close = rest.find('<');
    AppendCapped(category_, rest.substr(0, close));
    if (close != std::string_view::npos) category_state_ = Category::kDone;
  }
}

void ChunkScan::FindLink(std::string_view fresh) {
  if (link_state_ == Link::kNoQuote) {
    const size_t quote = fresh.find('"');
    if (quote == std::string_view::npos) return;
    fresh.remove_prefix(quote + 1);
    link_state_ = Link::kQuoted;
  }
  if (link_state_ == Link::kQuoted) {
    const size_t quote = fresh.find('"');
    AppendCapped(quoted_, fresh.substr(0, quote));
    if (quote != std::string_view::npos) link_state_ = Link::kDone;
  }
}

void ChunkScan::KeepHead(std::string_view fresh) {
  // Up to the first "<" while it is still to come, and up to the first double
  // quote while none has come.
  size_t needed = 0;
  if (first_open_ == std::string::npos) {
    const size_t open = fresh.find('<');
    if (open != std::string_view::npos) first_open_ = fed_ + open;
    needed = std::min(open, fresh.size());
  }
  if (link_state_ == Link::kNoQuote) needed = std::max(needed, std::min(fresh.find('"'), fresh.size()));
  AppendCapped(head_, fresh.substr(0, needed));
}

bool ChunkScan::EndsInCodeBlock() const {
  return piece_head_ == kCodeBlockStart && std::string_view(window_).ends_with(kCodeBlockEnd);
}

void ChunkScan::Apply(PageFacts& facts) const {
  if (category_state_ == Category::kOpen) {
    // No ">" after the link: the text before the chunk's first "<".
    facts.category = BytesToText(std::string_view(head_).substr(0, first_open_));
  } else if (category_state_ == Category::kName) {
    facts.category.clear();  // no "<" after the ">"
  } else if (category_state_ == Category::kDone) {
    facts.category = BytesToText(category_);
  }
  if (internal_error_) facts.exists = false;
  if (public_domain_) facts.public_domain = true;
  if (download_marker_) facts.link = BytesToText(link_state_ == Link::kNoQuote ? head_ : quoted_);
}
