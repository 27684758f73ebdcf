// The pointer's command input: lines of standard input, read on their own thread
// and handed to the main context in order.
//
// Memory stays bounded whatever the input: a line keeps at most 4097 bytes (one
// more than the limit, so that a CR before the LF can still be stripped), and at
// most 1024 lines wait for the main context; when they do, the reader waits too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmiro::computer {

inline constexpr std::size_t kCursorLineLimit = 4096;
inline constexpr std::size_t kCursorQueueLimit = 1024;

// UTF-8 with each ill-formed sequence (its maximal valid prefix, or one byte)
// replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

// Cuts a byte stream into lines at LF, strips one CR before the LF, and drops
// lines longer than the limit (after decoding) without keeping more than
// 4097 bytes of any.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string)> deliver);

  void feed(std::string_view bytes);
  // End of input: a last line without LF is still delivered.
  void finish();

  // Bytes kept for the line in progress (for tests of the bound).
  std::size_t keptCapacity() const { return line_.capacity(); }

 private:
  void endLine(bool sawLineFeed);

  std::function<void(std::string)> deliver_;
  std::string line_;
  bool overlong_ = false;
  bool pending_ = false;  // bytes of an unfinished line were seen
};

// Lines waiting for the main context. push blocks while the queue is full; the
// first line that makes it non-empty calls `wake` (once, until the consumer has
// emptied it again).
class LineQueue {
 public:
  LineQueue(std::size_t capacity, std::function<void()> wake);

  void push(std::string line);
  // Consumer side: hands up to `most` lines to `handle` in order. Returns
  // whether lines remain (the consumer must come back for them).
  bool drain(std::size_t most, const std::function<void(std::string)>& handle);

  std::size_t size();

 private:
  std::size_t capacity_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::string> lines_;
  bool woken_ = false;
};

// Reads `fd` with a fixed buffer until the end of input or a read error, giving
// each line to `deliver`, the last one without LF included.
void readLines(int fd, const std::function<void(std::string)>& deliver);

}  // namespace velmiro::computer
