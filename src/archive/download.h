#pragma once

#include <cstdint>

#include "common/text.h"

// One entry's download, filled by the entry-page scan and owned by its worker
// from the hand-off on.
struct Download {
  Text url;       // the download link as found on the entry page; may be empty
  Text category;  // the category name as found; may be empty
  int32_t pd = 0; // 1: declared public domain; 2: not declared
  int32_t entry = 0;  // the number of the entry page that gave the link
};
