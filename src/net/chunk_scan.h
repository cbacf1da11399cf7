#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"

// What the page scan has found so far.
struct PageFacts {
  bool exists = true;
  bool public_domain = false;
  Text link;
  Text category;
};

// The search of one entry-page chunk, made on its bytes as they arrive: only
// the texts the markers yield and a few bytes around the newest ones are held,
// whatever the chunk's size.
class ChunkScan {
 public:
  // The category and link a chunk yields keep at most this many characters,
  // so a chunk of up to this size gives them whole.
  static constexpr size_t kTextLimit = size_t{1} << 20;

  // The chunk's next bytes.
  void Feed(std::string_view bytes);
  // Whether the last "<br>" piece of the bytes fed is a code block (such a
  // chunk is not searched).
  bool EndsInCodeBlock() const;
  // Updates the facts from the markers in the bytes fed.
  void Apply(PageFacts& facts) const;

 private:
  void FindCategory(std::string_view window, size_t fresh_start);
  void FindLink(std::string_view fresh);
  void KeepHead(std::string_view fresh);

  // The last bytes of what came before the newest bytes (enough for any
  // marker to straddle them), then the newest bytes.
  std::string window_;
  size_t fed_ = 0;  // count of bytes fed before the newest ones

  bool internal_error_ = false;
  bool public_domain_ = false;
  bool download_marker_ = false;

  // The first bytes (up to the code block start's length) of the last piece.
  std::string piece_head_;

  // Category: the first category link, the first ">" after it, the name up
  // to the next "<".
  enum class Category { kLink, kOpen, kName, kDone } category_state_ = Category::kLink;
  std::string category_;

  // The chunk's first bytes, as long as its first "<" or its first double
  // quote is still to come: the text before the first "<" stands for the
  // category when no ">" follows the link, and without a double quote the
  // whole chunk is the link.
  std::string head_;
  size_t first_open_ = std::string::npos;  // where the first "<" is

  // Link: the text after the first double quote, up to the next one.
  enum class Link { kNoQuote, kQuoted, kDone } link_state_ = Link::kNoQuote;
  std::string quoted_;
};
