#include "computer/cursor/line_reader.h"

#include <unistd.h>

#include <cerrno>

namespace velmiro::computer {

std::string decodeUtf8Lossy(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    unsigned char lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;       // no overlong forms
      if (lead == 0xED) high = 0x9F;      // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;      // nothing past U+10FFFF
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < length && i + k < bytes.size(); ++k) {
      unsigned char next = at(i + k);
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
    }
    if (k == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;  // the valid prefix counts as one bad sequence
    }
    i += k;
  }
  return out;
}

LineSplitter::LineSplitter(std::function<void(std::string)> deliver)
    : deliver_(std::move(deliver)) {
  line_.reserve(kCursorLineLimit + 1);
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t lf = bytes.find('\n');
    std::string_view part = bytes.substr(0, lf);
    if (!part.empty()) pending_ = true;
    if (!overlong_) {
      std::size_t room = kCursorLineLimit + 1 - line_.size();
      if (part.size() > room) {
        // Even with a CR stripped it is too long: nothing more of it is kept.
        overlong_ = true;
        line_.clear();
      } else {
        line_.append(part);
      }
    }
    if (lf == std::string_view::npos) return;
    endLine(true);
    bytes.remove_prefix(lf + 1);
  }
}

void LineSplitter::finish() {
  if (pending_) endLine(false);
}

void LineSplitter::endLine(bool sawLineFeed) {
  bool drop = overlong_;
  std::string line;
  line.swap(line_);
  line_.reserve(kCursorLineLimit + 1);
  overlong_ = false;
  pending_ = false;
  if (drop) return;
  if (sawLineFeed && !line.empty() && line.back() == '\r') line.pop_back();
  std::string decoded = decodeUtf8Lossy(line);
  if (decoded.size() > kCursorLineLimit) return;
  deliver_(std::move(decoded));
}

LineQueue::LineQueue(std::size_t capacity, std::function<void()> wake)
    : capacity_(capacity), wake_(std::move(wake)) {}

void LineQueue::push(std::string line) {
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return lines_.size() < capacity_; });
    lines_.push_back(std::move(line));
    if (!woken_) {
      woken_ = true;
      wake = true;
    }
  }
  if (wake) wake_();
}

bool LineQueue::drain(std::size_t most, const std::function<void(std::string)>& handle) {
  for (std::size_t handled = 0; handled < most; ++handled) {
    std::string line;
    {
      std::lock_guard lock(mutex_);
      if (lines_.empty()) {
        woken_ = false;
        return false;
      }
      line = std::move(lines_.front());
      lines_.pop_front();
    }
    room_.notify_one();
    handle(std::move(line));
  }
  std::lock_guard lock(mutex_);
  if (lines_.empty()) {
    woken_ = false;
    return false;
  }
  return true;
}

std::size_t LineQueue::size() {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void readLines(int fd, const std::function<void(std::string)>& deliver) {
  LineSplitter splitter(deliver);
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  splitter.finish();
}

}  // namespace velmiro::computer
