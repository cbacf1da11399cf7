#include "archive/file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> FileSystemPath(const Text& path) {
  if (path.find(u'\0') != Text::npos) return std::nullopt;
  return ToUtf8(path);
}

bool PathExists(const Text& path) {
  const auto fs_path = FileSystemPath(path);
  struct stat info;
  return fs_path && ::stat(fs_path->c_str(), &info) == 0;
}

bool CreateDirectories(const Text& path) {
  const auto fs_path = FileSystemPath(path);
  return fs_path && CreateDirectories(*fs_path);
}

bool CreateDirectories(const std::string& fs_path) {
  if (fs_path.empty()) return false;
  // Each prefix ending before a "/" is a parent; the whole path comes last.
  for (size_t end = fs_path.find('/', 1);; end = fs_path.find('/', end + 1)) {
    const std::string prefix = fs_path.substr(0, end);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) break;
  }
  struct stat info;
  return ::stat(fs_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

RenameResult RenameNoReplace(const Text& from, const Text& to) {
  const auto fs_from = FileSystemPath(from);
  const auto fs_to = FileSystemPath(to);
  if (!fs_from || !fs_to) return RenameResult::kFailed;
  return RenameNoReplace(*fs_from, *fs_to);
}

RenameResult RenameNoReplace(const std::string& fs_from, const std::string& fs_to) {
  int result = ::renameat2(AT_FDCWD, fs_from.c_str(), AT_FDCWD, fs_to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: a hard link fails on an
    // existing name just the same.
    result = ::link(fs_from.c_str(), fs_to.c_str());
    if (result == 0) ::unlink(fs_from.c_str());
  }
  if (result == 0) return RenameResult::kRenamed;
  return errno == EEXIST ? RenameResult::kNameTaken : RenameResult::kFailed;
}

size_t NameMax(const Text& dir) {
  constexpr size_t kUnsaid = 255;
  const auto fs_path = FileSystemPath(dir);
  if (!fs_path) return kUnsaid;
  const long name_max = ::pathconf(fs_path->c_str(), _PC_NAME_MAX);
  return name_max > 0 ? static_cast<size_t>(name_max) : kUnsaid;
}

bool DeleteFile(const Text& path) {
  const auto fs_path = FileSystemPath(path);
  return fs_path && ::unlink(fs_path->c_str()) == 0;
}

Text CannotWrite(int error) {
  if (error == 0) return u"cannot write";
  char buffer[256];
  // The GNU strerror_r, which returns the text (in buffer or elsewhere).
  std::string said = ::strerror_r(error, buffer, sizeof buffer);
  if (!said.empty() && said[0] >= 'A' && said[0] <= 'Z') said[0] = static_cast<char>(said[0] - 'A' + 'a');
  return u"cannot write: " + FromUtf8(said);
}
