/*
 * Gives tests a scratch directory that is deleted with its object, and helpers that write, read
 * and list files as raw bytes. ReadTree builds on ListTree for the paths and on ReadFileBytes for
 * the contents. File system errors in the helpers come back as false, none or missing entries
 * instead of exceptions.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TempDir::TempDir() {
  char pattern[] = "/tmp/archive-mirror-test-XXXXXX";
  // mkdtemp fills in the X's in place, so pattern must be a writable array.
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory: " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string TempDir::Path(const std::string& relative) const {
  return path_ + "/" + relative;
}

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::error_code error;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, error);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error, like a failed open, shows in fail().
  file.close();
  return !file.fail();
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return bytes;
}

std::map<std::string, std::string> ReadTree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const std::string& path : ListTree(dir)) {
    if (path.back() == '/') continue;
    std::optional<std::string> bytes = ReadFileBytes(dir + "/" + path);
    if (bytes) tree[path] = *bytes;
  }
  return tree;
}

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> paths;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    std::string path = it->path().lexically_relative(dir).generic_string();
    std::error_code type_error;
    // A link to a directory gets no slash, as the walk does not enter it.
    if (it->is_directory(type_error) && !it->is_symlink(type_error)) path += "/";
    paths.push_back(path);
  }
  // Directory order is unspecified; sorting makes two listings comparable.
  std::sort(paths.begin(), paths.end());
  return paths;
}
