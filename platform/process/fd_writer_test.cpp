// The non-blocking writer on real pipes and sockets.
#include "platform/process/fd_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace velmiro::platform {
namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

class FdWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as every program here does (ignoreBrokenPipes)
    context_ = g_main_context_new();
  }
  void TearDown() override { g_main_context_unref(context_); }

  // Turns the context until `done` holds, reading `fd` into `received` on the
  // way; false when five seconds pass first.
  template <typename Done>
  bool turnUntil(Done done, int fd = -1) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (fd >= 0) {
        char buffer[65536];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
      }
      g_main_context_iteration(context_, FALSE);
    }
    return true;
  }

  GMainContext* context_ = nullptr;
  std::string received_;
};

TEST_F(FdWriterTest, WhatThePipeCannotTakeNowFollowsInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  setNonBlocking(fds[0]);
  setNonBlocking(fds[1]);
  int failures = 0;
  FdWriter writer(context_, [&] { ++failures; });
  writer.attach(fds[1], FdWriter::Kind::stream);
  std::string sent;
  for (int i = 0; i < 3; ++i) {
    std::string chunk(400 * 1024, static_cast<char>('a' + i));  // more than a pipe holds
    sent += chunk;
    EXPECT_TRUE(writer.write(chunk));
  }
  EXPECT_FALSE(writer.empty());
  EXPECT_TRUE(turnUntil([&] { return received_.size() == sent.size(); }, fds[0]));
  EXPECT_EQ(received_, sent);
  EXPECT_TRUE(writer.empty());
  // Once the queue is empty, bytes go straight out again: a small write
  // whole, a large one in part, and what follows it after its rest.
  for (std::size_t size : {std::size_t{300}, std::size_t{400 * 1024}, std::size_t{5}}) {
    std::string chunk(size, static_cast<char>('d' + sent.size() % 7));
    sent += chunk;
    EXPECT_TRUE(writer.write(chunk));
    if (size == 300) {
      EXPECT_TRUE(writer.empty());
    }
  }
  EXPECT_TRUE(turnUntil([&] { return received_.size() == sent.size(); }, fds[0]));
  EXPECT_EQ(received_, sent);
  EXPECT_TRUE(writer.empty());
  EXPECT_EQ(failures, 0);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(FdWriterTest, AReaderThatWentAwayFailsTheWriteOrCallsBack) {
  struct Case {
    const char* name;
    FdWriter::Kind kind;
  };
  for (const Case& c : {Case{"pipe", FdWriter::Kind::stream}, Case{"socket", FdWriter::Kind::socket}}) {
    int fds[2];
    if (c.kind == FdWriter::Kind::socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    } else {
      ASSERT_EQ(pipe(fds), 0);
    }
    setNonBlocking(fds[1]);
    int failures = 0;
    std::unique_ptr<FdWriter> writer;
    writer = std::make_unique<FdWriter>(context_, [&] {
      ++failures;
      writer.reset();  // the handler may end the writer
    });
    writer->attach(fds[1], c.kind);
    // Filled while the reader is there, then the reader leaves: the waiting
    // bytes fail from the context.
    EXPECT_TRUE(writer->write(std::string(1024 * 1024, 'x'))) << c.name;
    close(fds[0]);
    EXPECT_TRUE(turnUntil([&] { return failures > 0; })) << c.name;
    EXPECT_EQ(failures, 1) << c.name;
    EXPECT_EQ(writer, nullptr) << c.name;

    // With the reader gone already, a direct write says so itself.
    FdWriter direct(context_, [&] { ++failures; });
    direct.attach(fds[1], c.kind);
    EXPECT_FALSE(direct.write("late")) << c.name;
    g_main_context_iteration(context_, FALSE);
    EXPECT_EQ(failures, 1) << c.name;
    close(fds[1]);
  }
}

}  // namespace
}  // namespace velmiro::platform
