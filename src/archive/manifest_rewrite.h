#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

// Writes the manifest of the current directory anew from `manifest` (its
// text): one line per path, the later line where a path has two, none for
// the paths of `dropped`, no torn last line; lines that do not parse stay as
// they are. The lines keep their order. The new manifest is written to a
// temporary file that a rename then puts in place of the old one at once;
// false when that failed (the old one is then unchanged).
bool RewriteManifest(std::string_view manifest, const std::unordered_set<std::string>& dropped);
