// The frame a PipeWire buffer of a screen cast holds: its rows where the
// stride puts them, its crop, and nothing read past the buffer's memory
// whatever sizes the stream names.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gnome/gnome_pipewire.h"

namespace velmiro::platform::wayland::gnome {
namespace {

// Pixel (x, y) of a buffer reads {x, y, 10 * x + y, 0xee}, rows `stride`
// bytes apart.
std::vector<std::uint8_t> numbered(std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, 0x55);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = bytes.data() + y * stride + x * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(10 * x + y);
      p[3] = 0xee;
    }
  }
  return bytes;
}

PipewireBuffer bufferOf(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                        std::int32_t stride) {
  PipewireBuffer buffer;
  buffer.width = width;
  buffer.height = height;
  buffer.data = bytes.data();
  buffer.maxsize = static_cast<std::uint32_t>(bytes.size());
  buffer.stride = stride;
  return buffer;
}

const std::uint8_t* pixelAt(const PipewireFrame& frame, int x, int y) {
  return frame.pixels.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
}

TEST(GnomePipewireFrame, RowsAreReadWhereTheStridePutsThemAndCutToTheCrop) {
  // Three pixels a row, four bytes of padding after each.
  auto bytes = numbered(3, 2, 16);
  auto whole = frameOf(bufferOf(bytes, 3, 2, 16));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 3);
  EXPECT_EQ(whole->height, 2);
  ASSERT_EQ(whole->pixels.size(), 24u);
  EXPECT_EQ(std::vector<std::uint8_t>(pixelAt(*whole, 2, 1), pixelAt(*whole, 2, 1) + 4),
            (std::vector<std::uint8_t>{2, 1, 21, 0xee}));

  // R, G, B bytes come out as B, G, R, with an opaque fourth byte.
  PipewireBuffer rgb = bufferOf(bytes, 3, 2, 16);
  rgb.rgb = true;
  auto swapped = frameOf(rgb);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(std::vector<std::uint8_t>(pixelAt(*swapped, 1, 0), pixelAt(*swapped, 1, 0) + 4),
            (std::vector<std::uint8_t>{10, 0, 1, 0xff}));

  // Packed rows when the chunk names no stride.
  auto packed = numbered(2, 2, 8);
  auto unstrided = frameOf(bufferOf(packed, 2, 2, 0));
  ASSERT_TRUE(unstrided);
  EXPECT_EQ(unstrided->pixels, packed);

  struct Case {
    const char* name;
    PipewireBuffer::Crop crop;
    int width, height;
    int firstX, firstY;
  };
  const Case cases[] = {
      {"inside", {1, 1, 2, 1}, 2, 1, 1, 1},
      {"the whole frame", {0, 0, 3, 2}, 3, 2, 0, 0},
      {"past the right edge", {2, 0, 2, 1}, 3, 2, 0, 0},
      {"past the bottom", {0, 1, 1, 2}, 3, 2, 0, 0},
      {"at a negative place", {-1, 0, 1, 1}, 3, 2, 0, 0},
      {"whose right edge passes 32 bits", {1, 0, 0xffffffffu, 1}, 3, 2, 0, 0},
      {"whose bottom passes 32 bits", {0, 1, 1, 0xffffffffu}, 3, 2, 0, 0},
  };
  for (const auto& c : cases) {
    PipewireBuffer buffer = bufferOf(bytes, 3, 2, 16);
    buffer.crop = c.crop;
    auto frame = frameOf(buffer);
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(frame->width, c.width) << c.name;
    EXPECT_EQ(frame->height, c.height) << c.name;
    EXPECT_EQ(pixelAt(*frame, 0, 0)[0], c.firstX) << c.name;
    EXPECT_EQ(pixelAt(*frame, 0, 0)[1], c.firstY) << c.name;
  }
}

TEST(GnomePipewireFrame, ABufferTooSmallForItsRowsGivesNoFrame) {
  // The memory is larger than the buffer says: what lies past maxsize is
  // never read.
  std::vector<std::uint8_t> bytes(1 << 16, 0);
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::int32_t stride;
    std::uint32_t maxsize, offset;
  };
  const Case cases[] = {
      {"rows past the end", 4, 4, 16, 63, 0},
      {"an offset that leaves too little", 4, 4, 16, 64, 4},
      {"an offset past the end", 1, 1, 4, 64, 100},
      {"a stride shorter than a row", 4, 4, 4, 16, 0},
      {"a stride past the end", 1, 1, 1000, 64, 0},
      {"a width whose packed row passes 32 bits", 0x40000000u, 1, 0, 64, 0},
      {"no width", 0, 4, 16, 64, 0},
      {"no height", 4, 0, 16, 64, 0},
  };
  for (const auto& c : cases) {
    PipewireBuffer buffer;
    buffer.width = c.width;
    buffer.height = c.height;
    buffer.stride = c.stride;
    buffer.data = bytes.data();
    buffer.maxsize = c.maxsize;
    buffer.offset = c.offset;
    EXPECT_FALSE(frameOf(buffer)) << c.name;
  }
  // Exactly enough.
  PipewireBuffer fits;
  fits.width = 4;
  fits.height = 4;
  fits.stride = 16;
  fits.data = bytes.data();
  fits.maxsize = 68;
  fits.offset = 4;
  EXPECT_TRUE(frameOf(fits));
}

}  // namespace
}  // namespace velmiro::platform::wayland::gnome
