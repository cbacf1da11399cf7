#include "archive/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path) {
  const std::string base = path + ".new-" + std::to_string(::getpid());
  // A name already taken (left by a killed run) is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = base + (attempt == 0 ? "" : "-" + std::to_string(attempt));
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return std::make_unique<OutputFile>(path, temporary, fd);
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

OutputFile::OutputFile(const std::string& path, const std::string& temporary, int fd)
    : path_(path), temporary_(temporary), stream_(fd) {}

OutputFile::~OutputFile() {
  stream_.Close();
  if (!published_) ::unlink(temporary_.c_str());
}

void OutputFile::Append(std::string_view bytes) {
  stream_.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool OutputFile::Finish() {
  stream_.Close();
  return !stream_.failed();
}

bool OutputFile::Publish() {
  published_ = ::rename(temporary_.c_str(), path_.c_str()) == 0;
  return published_;
}
