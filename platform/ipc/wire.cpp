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

std::optional<Frame> FrameReader::next() {
  if (failed_ || buffer_.size() < 4) return std::nullopt;
  std::uint64_t body = getBig(buffer_, 0, 4);
  if (body + 4 > limit_ || body < kHeaderBytes - 4) {
    failed_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  if (buffer_.size() < 4 + body) return std::nullopt;
  Frame f;
  auto kind = static_cast<unsigned char>(buffer_[4]);
  std::size_t selectorLength = getBig(buffer_, 13, 2);
  if (kind < 1 || kind > 3 || kHeaderBytes - 4 + selectorLength > body) {
    failed_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  f.kind = static_cast<Kind>(kind);
  f.id = getBig(buffer_, 5, 8);
  f.selector = buffer_.substr(kHeaderBytes, selectorLength);
  f.payload = buffer_.substr(kHeaderBytes + selectorLength, body - (kHeaderBytes - 4) - selectorLength);
  buffer_.erase(0, 4 + body);
  return f;
}

}  // namespace velmiro::platform::ipc::wire
