#pragma once

#include <functional>
#include <string>
#include <string_view>

// Visits every regular file below a directory of the archive tree, depth
// first, in the order the file system lists names; a subdirectory is walked
// when its name comes up. Symbolic links are followed, but a directory already
// on the current branch is not entered again. Directories that cannot be read
// contribute nothing. Paths are the file system's bytes.
//
// visit(dir_fd, dir_path, name): the file `name` of the directory open as
// dir_fd, whose path is dir_path (ending in "/"). The descriptor is valid
// during the call only.
using ArchiveFileVisitor =
    std::function<void(int dir_fd, const std::string& dir_path, std::string_view name)>;
// dir_path must end in "/".
void WalkArchiveTree(const std::string& dir_path, const ArchiveFileVisitor& visit);
