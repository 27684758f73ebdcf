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

// The first frame with pixels of node `node`, over the connection `fd` (a
// portal's, taken over and closed here) or the session's PipeWire (fd < 0).
// None when no frame came within `limit`.
std::optional<PipewireFrame> grabPipewireFrame(std::uint32_t node, int fd, std::chrono::milliseconds limit);

}  // namespace velmiro::platform::wayland::gnome
