#pragma once

#include <optional>
#include <string>

#include "common/text.h"

// The archive's file operations. Paths are texts handed to the file system
// as the UTF-8 of their characters; a path holding a NUL character names no
// file, so every operation on it fails (it is never cut at the NUL).

// The bytes the file system gets for a path; none when it holds a NUL.
std::optional<std::string> FileSystemPath(const Text& path);
// True when a file, a directory or anything else exists at the path.
bool PathExists(const Text& path);
// Creates the directory and every missing parent; true when it exists afterwards.
bool CreateDirectories(const Text& path);
// The same on a path as the file system's bytes.
bool CreateDirectories(const std::string& fs_path);
// How a rename ended; on kNameTaken and kFailed nothing has changed.
enum class RenameResult { kRenamed, kNameTaken, kFailed };
// Gives the file at `from` the name `to`, never replacing an existing file:
// kNameTaken when a file of the name `to` exists, kFailed for any other reason.
RenameResult RenameNoReplace(const Text& from, const Text& to);
// The same on paths as the file system's bytes.
RenameResult RenameNoReplace(const std::string& fs_from, const std::string& fs_to);
// The longest file name, in bytes, that the file system takes in the
// directory; 255 when it does not say.
size_t NameMax(const Text& dir);
// Deletes a file; false when it could not be deleted.
bool DeleteFile(const Text& path);
// The reason a file could not be written, for a "Not archived" line:
// "cannot write", and after a colon what the system's error number says, in
// lower case ("cannot write: no space left on device"); 0 adds nothing.
Text CannotWrite(int error);
