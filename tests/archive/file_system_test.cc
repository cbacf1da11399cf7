#include "archive/file_system.h"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "archive/file_stream.h"

namespace {

// A full disk, as /dev/full is: the download's reason names it.
TEST(CannotWrite, AFullDiskIsTheReason) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileStream file(fd, /*digest=*/true);
  const uint8_t bytes[] = {'x', '\r', '\n'};
  file.Write(bytes, sizeof bytes);
  file.Close();
  ASSERT_TRUE(file.failed());
  EXPECT_EQ(ToUtf8(CannotWrite(file.error())), "cannot write: no space left on device");
  EXPECT_EQ(ToUtf8(CannotWrite(0)), "cannot write");
}

}  // namespace
