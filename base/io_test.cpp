// Whole writes: everything arrives, in order, past the pipe's own buffer; a
// descriptor that cannot be written says so.
#include "base/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velmiro {
namespace {

TEST(WriteAll, DeliversEveryByteThroughAPipeInPartialWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Larger than the pipe's buffer (64 KiB), so the writer blocks and resumes
  // in parts while the reader drains.
  std::string sent(1 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(writeAll(fds[1], sent.data(), sent.size()));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(WriteAll, ADescriptorThatCannotBeWrittenFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The read end of a pipe refuses writes.
  EXPECT_FALSE(writeAll(fds[0], "x", 1));
  EXPECT_EQ(errno, EBADF);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(writeAll(-1, "x", 1));
  EXPECT_TRUE(writeAll(-1, "", 0));  // nothing to write: nothing to fail
}

}  // namespace
}  // namespace velmiro
