#pragma once

#include <optional>
#include <string>

// What --repair does to the archive in the current directory.

// Moves the file at path (relative) to the same path under the quarantine
// directory, or, when an earlier copy holds that name, to the first free name
// of that path followed by ".1", ".2", ...: never over another file. Returns
// the new path; none when the file could not be moved (it is then unchanged).
std::optional<std::string> Quarantine(const std::string& path);
