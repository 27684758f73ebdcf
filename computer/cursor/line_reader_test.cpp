#include "computer/cursor/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace velmiro::computer {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string line) { lines.push_back(std::move(line)); });
  for (const auto& chunk : chunks) splitter.feed(chunk);
  splitter.finish();
  return lines;
}

TEST(CursorLines, SplittingAndLimits) {
  std::string limit(4096, 'a');
  std::string over(4097, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"LF and CR LF", {"one\ntwo\r\nthree\n"}, {"one", "two", "three"}},
      {"only one CR is stripped, others stay", {"a\r\r\nb\rc\n"}, {"a\r", "b\rc"}},
      {"a last line without LF", {"one\nlast"}, {"one", "last"}},
      {"a last CR without LF stays", {"last\r"}, {"last\r"}},
      {"empty lines are lines; no line after a final LF", {"\n\n"}, {"", ""}},
      {"split across reads", {"o", "n", "e\r", "\ntw", "o"}, {"one", "two"}},
      {"4096 bytes are kept", {limit + "\n"}, {limit}},
      {"4096 bytes and CR LF are kept", {limit + "\r\n"}, {limit}},
      {"4097 bytes are dropped", {over + "\nnext\n"}, {"next"}},
      {"4097 bytes dropped across reads", {over.substr(0, 3000), over.substr(3000) + "\nnext"}, {"next"}},
      {"4097 bytes at the end of input", {"first\n" + over}, {"first"}},
      {"bad UTF-8 becomes U+FFFD",
       {"a\xFF" "b\xC3" "\n\xE2\x82\n\xED\xA0\x80\n\xF0\x9F\x98\x80\n"},
       {"a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
        "\xF0\x9F\x98\x80"}},
      // 4000 bytes plus 40 bad bytes decode to 4120 bytes: over the limit.
      {"the limit counts decoded bytes", {std::string(4000, 'c') + std::string(40, '\xFF') + "\nok\n"}, {"ok"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << c.name;
}

TEST(CursorLines, TenMegabytesWithoutLineFeedAreReadWithBoundedMemory) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([fd = fds[1]] {
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 10; ++i) {
      std::size_t done = 0;
      while (done < chunk.size()) {
        ssize_t n = write(fd, chunk.data() + done, chunk.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    std::string tail = "\n{\"op\":\"hide\"}\n";
    (void)!write(fd, tail.data(), tail.size());
    close(fd);
  });
  std::vector<std::string> lines;
  readLines(fds[0], [&](std::string line) { lines.push_back(std::move(line)); });
  writer.join();
  close(fds[0]);
  EXPECT_EQ(lines, std::vector<std::string>{"{\"op\":\"hide\"}"});

  LineSplitter splitter([](std::string) {});
  std::string chunk(1 << 16, 'y');
  for (int i = 0; i < 160; ++i) splitter.feed(chunk);
  EXPECT_LE(splitter.keptCapacity(), 2 * (kCursorLineLimit + 1));
}

TEST(CursorLines, TheQueueHoldsAtMost1024LinesAndLosesNone) {
  std::atomic<int> wakes{0};
  LineQueue queue(kCursorQueueLimit, [&] { ++wakes; });
  constexpr int kLines = 5000;
  std::atomic<int> pushed{0};
  std::thread reader([&] {
    for (int i = 0; i < kLines; ++i) {
      queue.push(std::to_string(i));
      ++pushed;
    }
  });
  // The reader fills the queue and then waits for room.
  while (pushed.load() < static_cast<int>(kCursorQueueLimit)) std::this_thread::yield();
  for (int spin = 0; spin < 1000; ++spin) std::this_thread::yield();
  EXPECT_EQ(queue.size(), kCursorQueueLimit);
  EXPECT_EQ(pushed.load(), static_cast<int>(kCursorQueueLimit));

  std::vector<int> handled;
  while (static_cast<int>(handled.size()) < kLines) {
    EXPECT_LE(queue.size(), kCursorQueueLimit);
    queue.drain(7, [&](std::string line) { handled.push_back(std::stoi(line)); });
  }
  reader.join();
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(handled[i], i);
  EXPECT_FALSE(queue.drain(7, [](std::string) {}));
  EXPECT_GE(wakes.load(), 1);

  // One wake per time the queue fills from empty, not one per line.
  int before = wakes.load();
  queue.push("a");
  queue.push("b");
  EXPECT_EQ(wakes.load(), before + 1);
  queue.drain(10, [](std::string) {});
  queue.push("c");
  EXPECT_EQ(wakes.load(), before + 2);
}

}  // namespace
}  // namespace velmiro::computer
