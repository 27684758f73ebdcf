#include <algorithm>
#include <cstdio>

#include "platform/input/testing/fake_event_poster.h"

namespace velmiro::platform::input {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

bool FakeEventPoster::record(std::string line) {
  if (refuse) return false;
  log.push_back(line);
  if (onPost) onPost(line);
  return true;
}

bool FakeEventPoster::postKey(std::uint32_t window, const std::string& name, bool down,
                              const std::vector<std::string>& held) {
  if (missingKeys.count(name)) return false;
  if (focusOnly && active != window) return false;
  std::string line = name + (down ? " down" : " up");
  for (std::size_t i = 0; i < held.size(); ++i) line += (i == 0 ? " " : "+") + held[i];
  return record(line);
}

bool FakeEventPoster::postCharacter(std::uint32_t window, char32_t character) {
  if (untypable.count(character)) return false;
  if (focusOnly && active != window) return false;
  return record("type " + utf8(character));
}

bool FakeEventPoster::postButton(std::uint32_t, Point point, int button, bool down) {
  if (noPointer) return false;
  bool sent = record("button " + std::to_string(button) + (down ? " down " : " up ") + number(point.x) + "," +
                     number(point.y));
  if (sent && down && activatedByPress) {
    active = activatedByPress;
    stack.erase(std::remove(stack.begin(), stack.end(), *activatedByPress), stack.end());
    stack.push_back(*activatedByPress);
  }
  return sent;
}

void FakeEventPoster::placeBelow(std::uint32_t window, std::uint32_t sibling) {
  log.push_back("below " + std::to_string(window) + " " + std::to_string(sibling));
  stack.erase(std::remove(stack.begin(), stack.end(), window), stack.end());
  auto at = std::find(stack.begin(), stack.end(), sibling);
  stack.insert(at, window);
}

void FakeEventPoster::giveFocus(std::uint32_t window) {
  log.push_back("focus " + std::to_string(window));
  active = window;
}

void FakeEventPoster::pace(double seconds) { log.push_back("pace " + number(seconds)); }

std::vector<std::string> FakeEventPoster::posted() const {
  std::vector<std::string> out;
  for (const auto& line : log) {
    if (line.rfind("pace ", 0) != 0) out.push_back(line);
  }
  return out;
}

}  // namespace velmiro::platform::input
