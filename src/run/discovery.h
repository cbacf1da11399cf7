#pragma once

#include <cstdint>

#include "common/text.h"

// The highest entry number found on the category pages; 0 when none.
int32_t FindLatestEntry();
// The entry number of the last line with an entry link on the category page
// at category_path; 0 when the page cannot be read or has no entry link.
int32_t FindLatestInCategory(const Text& category_path);
