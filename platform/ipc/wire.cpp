#include "platform/ipc/wire.h"

namespace velmiro::platform::ipc::wire {

namespace {
void putBig(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
std::uint64_t getBig(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}
}  // namespace

std::string encode(const Frame& frame) {
  std::size_t body = kHeaderBytes - 4 + frame.selector.size() + frame.payload.size();
  std::string out;
  out.reserve(4 + body);
  putBig(out, body, 4);
  out.push_back(static_cast<char>(frame.kind));
  putBig(out, frame.id, 8);
  putBig(out, frame.selector.size(), 2);
  out += frame.selector;
  out += frame.payload;
  return out;
}

void FrameReader::append(std::string_view bytes) {
  if (failed_) return;
  // Frames already yielded leave the buffer before it grows, not one by one.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Frame> FrameReader::next() {
  if (failed_ || buffered() < 4) return std::nullopt;
  std::string_view in = std::string_view(buffer_).substr(start_);
  std::uint64_t body = getBig(in, 0, 4);
  if (body + 4 > limit_ || body < kHeaderBytes - 4) {
    failed_ = true;
    std::string().swap(buffer_);
    start_ = 0;
    return std::nullopt;
  }
  if (in.size() < 4 + body) return std::nullopt;
  Frame f;
  auto kind = static_cast<unsigned char>(in[4]);
  std::size_t selectorLength = getBig(in, 13, 2);
  if (kind < 1 || kind > 3 || kHeaderBytes - 4 + selectorLength > body) {
    failed_ = true;
    std::string().swap(buffer_);
    start_ = 0;
    return std::nullopt;
  }
  f.kind = static_cast<Kind>(kind);
  f.id = getBig(in, 5, 8);
  f.selector = std::string(in.substr(kHeaderBytes, selectorLength));
  f.payload = std::string(in.substr(kHeaderBytes + selectorLength, body - (kHeaderBytes - 4) - selectorLength));
  start_ += 4 + body;
  if (start_ == buffer_.size()) {
    // An idle connection keeps no large buffer.
    if (buffer_.capacity() > 16384) {
      std::string().swap(buffer_);
    } else {
      buffer_.clear();
    }
    start_ = 0;
  }
  return f;
}

}  // namespace velmiro::platform::ipc::wire
