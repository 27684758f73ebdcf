// The framing of the IPC layer: every message is one frame,
//
//   u32 length of the body (big-endian)
//   body: u8 kind, u64 call id (big-endian), u16 selector length, selector, payload
//
// A call carries a selector and its payload; a reply carries the call's id and
// the reply payload; an error carries the call's id, one byte of ErrorKind and a
// text. Frames longer than the receiver's limit end the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmiro::platform::ipc::wire {

enum class Kind : std::uint8_t { Call = 1, Reply = 2, Error = 3 };

struct Frame {
  Kind kind = Kind::Call;
  std::uint64_t id = 0;
  std::string selector;
  std::string payload;
};

inline constexpr std::size_t kHeaderBytes = 4 + 1 + 8 + 2;

// The bytes of a frame (with its length prefix).
std::string encode(const Frame& frame);

// Collects bytes and yields whole frames.
class FrameReader {
 public:
  explicit FrameReader(std::size_t limit) : limit_(limit) {}
  void setLimit(std::size_t limit) { limit_ = limit; }
  void append(std::string_view bytes);
  // The next whole frame; none when more bytes are needed. Sets failed() (and
  // yields nothing from then on) for a frame over the limit or a malformed one.
  std::optional<Frame> next();
  bool failed() const { return failed_; }
  // Bytes received and not yet yielded as frames.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the unread bytes begin in buffer_
  std::size_t limit_;
  bool failed_ = false;
};

}  // namespace velmiro::platform::ipc::wire
