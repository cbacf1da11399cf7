// The archive-name read-back: the number that a path adds to the skip list,
// against a model of the rule; and, on a real file system, that the file a
// download would be archived as is found by the archive scan under the same
// number, and nowhere but in its entry directory.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "archive/file_stream.h"
#include "archive/file_system.h"
#include "archive/layout.h"
#include "fuzz_support.h"
#include "reference.h"
#include "run/skip_list.h"

namespace fs = std::filesystem;

namespace {

std::string archive_root;

// The entry number a file at `path` adds; none when it adds nothing.
std::optional<Text> NumberModel(const Text& path) {
  int64_t dot = -1, separator = -1;
  for (size_t k = 0; k < path.size(); ++k) {
    if (path[k] == u'.') dot = static_cast<int64_t>(k);
    if (path[k] == u'/' || path[k] == u'\\') separator = static_cast<int64_t>(k);
  }
  if (dot < 0 || separator > dot) return std::nullopt;
  const Text extension = Lower(path.substr(static_cast<size_t>(dot) + 1));
  if (extension != u"orv" && extension != u"tsq") return std::nullopt;
  const Text base = ref::Slice(path, separator + 1, dot);
  const int64_t dash = ref::IndexOf(base, u" - ", 0);
  if (dash <= 0) return std::nullopt;
  return base.substr(0, static_cast<size_t>(dash));
}

// Whether noting `path` added exactly the model's number.
bool NotesAsModelled(const std::optional<Text>& number) {
  const size_t built_in = SkipListSize();
  if (!number) return built_in == builtInSkipIds.size();
  return built_in == builtInSkipIds.size() + 1 && TakeSkip(*number) &&
         SkipListSize() == builtInSkipIds.size();
}

Text TakeText(FuzzedDataProvider& input) { return SiteText(input.ConsumeRandomLengthString(300)); }

void RemoveTree() {
  std::error_code error;
  for (const char* language : {"Orvelan", "Tessaric"}) fs::remove_all(archive_root + "/" + language, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/archive-names-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) {
    std::perror("fuzz: no archive directory");
    std::abort();
  }
  archive_root = dir;
  std::atexit([] {
    std::error_code error;
    fs::remove_all(archive_root, error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  FuzzedDataProvider input(data, size);

  // Any path, read from file-system bytes as the scan reads names.
  const std::string path_bytes = input.ConsumeRandomLengthString(300);
  for (const Text& path : {FromUtf8(path_bytes), SiteText(path_bytes)}) {
    BuildSkipList();
    NoteArchivedFile(path);
    if (!NotesAsModelled(NumberModel(path))) Fail("NoteArchivedFile", raw);
  }

  // The file a download would be archived as.
  const Text url = TakeText(input);
  const Text category = TakeText(input);
  const Text title = TakeText(input);
  const DownloadName names = SplitDownloadName(u"/codearcs/" + url);
  const std::optional<Language> language = FindLanguage(names.extension);
  if (!language) return 0;
  const Text entry_dir = EntryDirPath(*language, category);
  const Text archive_path = ArchivePath(entry_dir, names, SanitiseTitle(title));
  const std::optional<std::string> fs_path = FileSystemPath(archive_path);
  RemoveTree();
  if (!fs_path || !CreateDirectories(entry_dir)) return 0;
  {
    std::unique_ptr<FileStream> file = FileStream::Create(archive_path);
    if (!file) {
      RemoveTree();
      return 0;  // a name the file system refuses (too long) is never archived
    }
  }
  size_t files = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(archive_root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) {
      ++files;
      if (it->path().string() != archive_root + "/" + *fs_path) Fail("file outside its entry directory", raw);
    }
  }
  if (files != 1) Fail("the archive file was not written as one file", raw);
  BuildSkipList();
  ScanArchiveDir(u"Orvelan");
  ScanArchiveDir(u"Tessaric");
  if (!NotesAsModelled(NumberModel(archive_path))) Fail("archive scan read back another number", raw);
  RemoveTree();
  return 0;
}
