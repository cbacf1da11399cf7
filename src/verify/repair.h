#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

// What --repair does to the archive in the current directory.

// Moves the file at path (relative) to the same path under the quarantine
// directory, or, when an earlier copy holds that name, to the first free name
// of that path followed by ".1", ".2", ...: never over another file. Returns
// the new path; none when the file could not be moved (it is then unchanged).
std::optional<std::string> Quarantine(const std::string& path);

// Writes the manifest anew as `manifest` (its text) without the lines that
// record one of `paths` and without a torn last line; every other line stays
// as it was. The new manifest replaces the old one at once by a rename;
// false when it could not be written (the old one is then unchanged).
bool RemoveManifestLines(std::string_view manifest, const std::unordered_set<std::string>& paths);
