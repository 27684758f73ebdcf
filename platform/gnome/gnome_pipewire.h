// One frame of a PipeWire video stream (a screen cast of GNOME's compositor),
// read through libpipewire: BGRx pixels of the stream's crop (the window of a
// window cast, the whole monitor of a monitor cast).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmiro::platform::wayland::gnome {

struct PipewireFrame {
  int width = 0;
  int height = 0;
  // B, G, R, X bytes, rows packed.
  std::vector<std::uint8_t> pixels;
};

// One buffer of the stream as it came: the format's size and byte order, the
// crop its meta names (when it names one), and the chunk of mapped memory.
struct PipewireBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // R, G, B, X (or A) bytes; else B, G, R, X (or A).
  bool rgb = false;
  struct Crop {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::optional<Crop> crop;
  const std::uint8_t* data = nullptr;
  std::uint32_t maxsize = 0;
  std::uint32_t offset = 0;
  // Bytes from one row to the next; 0 or less: rows packed.
  std::int32_t stride = 0;
};

// The frame a buffer holds (its crop when that lies inside the frame); none
// when the buffer's memory does not hold the rows its format says.
std::optional<PipewireFrame> frameOf(const PipewireBuffer& buffer);

// The first frame with pixels of node `node`, over the connection `fd` (a
// portal's, taken over and closed here) or the session's PipeWire (fd < 0).
// None when no frame came within `limit`.
std::optional<PipewireFrame> grabPipewireFrame(std::uint32_t node, int fd, std::chrono::milliseconds limit);

}  // namespace velmiro::platform::wayland::gnome
