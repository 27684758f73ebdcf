// The box-filter reduction and the JPEG encoder.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <vector>

#include "platform/capture/capture.h"

namespace velmiro::platform::capture {
namespace {

// One-pixel black and white columns.
Image stripes(int width, int height) {
  Image image = Image::filled(width, height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = p[1] = p[2] = 0xff;
    }
  }
  return image;
}

TEST(ScaleBox, AveragesTheAreaEachOutputPixelCovers) {
  struct Case {
    int fromWidth, toWidth;
    int lowest, highest;  // the grey range every output pixel must fall in
  };
  // Sampling would give pure black or white columns (aliasing); averaging gives
  // grey: exactly half at 2×, never pure black or white at 1.2× and 3.2×.
  const Case cases[] = {{400, 200, 127, 128}, {1920, 1600, 40, 215}, {5120, 1600, 90, 165}};
  for (const auto& c : cases) {
    Image out = scaleBox(stripes(c.fromWidth, 4), c.toWidth, 2);
    ASSERT_EQ(out.width, c.toWidth);
    ASSERT_EQ(out.height, 2);
    for (int x = 0; x < out.width; ++x) {
      int v = static_cast<int>(out.rgb(x, 1) & 0xff);
      ASSERT_GE(v, c.lowest) << c.fromWidth << " at " << x;
      ASSERT_LE(v, c.highest) << c.fromWidth << " at " << x;
    }
  }
}

TEST(ScaleBox, KeepsFlatColoursAndEdgesInPlace) {
  Image image = Image::filled(1920, 1080, 0x102030);
  // A red block at x 960..1919 lands at x 800..1599 of a 1600-wide output.
  for (int y = 0; y < 1080; ++y) {
    for (int x = 960; x < 1920; ++x) {
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * 1920 + x) * 4;
      p[0] = 0;
      p[1] = 0;
      p[2] = 0xff;
    }
  }
  Image out = scaleBox(image, 1600, 900);
  EXPECT_EQ(out.rgb(0, 0), 0x102030u);
  EXPECT_EQ(out.rgb(799, 450), 0x102030u);
  EXPECT_EQ(out.rgb(800, 450), 0xff0000u);
  EXPECT_EQ(out.rgb(1599, 899), 0xff0000u);
  // The same size is a copy; no output is smaller than 1 × 1.
  EXPECT_EQ(scaleBox(image, 1920, 1080).pixels, image.pixels);
  Image tiny = scaleBox(image, 0, 0);
  EXPECT_EQ(tiny.width, 1);
  EXPECT_EQ(tiny.height, 1);
}

// The mean of the source area an output pixel covers, in one channel.
double areaMean(const std::vector<std::uint8_t>& source, int width, int height, std::size_t stride, int toWidth,
                int toHeight, int x, int y, int channel) {
  double rx = static_cast<double>(width) / toWidth;
  double ry = static_cast<double>(height) / toHeight;
  double x0 = x * rx, x1 = (x + 1) * rx, y0 = y * ry, y1 = (y + 1) * ry;
  double sum = 0;
  for (int sy = static_cast<int>(y0); sy < height && sy < y1; ++sy) {
    double h = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
    for (int sx = static_cast<int>(x0); sx < width && sx < x1; ++sx) {
      double w = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
      sum += w * h * source[sy * stride + sx * 4 + channel];
    }
  }
  return sum / (rx * ry);
}

TEST(ScaleBox, EveryChannelOfEveryPixelIsTheMeanOfItsArea) {
  struct Case {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  // Reductions that cover 1 to 4 source columns per output pixel and more (a
  // 5K display), odd sizes and a row stride wider than the pixels. The weights
  // of the columns are in 256ths: a wide reduction rounds to within 2.
  const Case cases[] = {{1920, 216, 1600, 180}, {5120, 64, 1600, 20}, {1003, 11, 1000, 7},
                        {37, 29, 5, 3},         {3000, 9, 1000, 3},   {1366, 40, 1366, 39}};
  for (const auto& c : cases) {
    std::size_t stride = static_cast<std::size_t>(c.fromWidth) * 4 + 64;
    std::vector<std::uint8_t> pixels(stride * c.fromHeight);
    std::uint32_t seed = 12345;
    for (auto& byte : pixels) {
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<std::uint8_t>(seed >> 16);
    }
    PixelView view{pixels.data(), c.fromWidth, c.fromHeight, stride};
    Image out = scaleBox(view, c.toWidth, c.toHeight);
    ASSERT_EQ(out.width, c.toWidth);
    ASSERT_EQ(out.height, c.toHeight);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        const std::uint8_t* p = out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * 4;
        for (int channel = 0; channel < 3; ++channel) {
          double mean = areaMean(pixels, c.fromWidth, c.fromHeight, stride, c.toWidth, c.toHeight, x, y, channel);
          ASSERT_NEAR(p[channel], mean, 2.0) << c.fromWidth << "x" << c.fromHeight << " at " << x << "," << y;
        }
        ASSERT_EQ(p[3], 0xff);
      }
    }
    // Into an image made ahead, the same pixels.
    Image ahead = Image::filled(c.toWidth, c.toHeight, 0);
    std::fill(ahead.pixels.begin(), ahead.pixels.end(), 0);
    scaleBoxInto(view, ahead);
    EXPECT_EQ(ahead.pixels, out.pixels) << c.fromWidth << "x" << c.fromHeight;
  }
}

TEST(TurboJpeg, EncodesAJpegOfTheImageSize) {
  Image image = Image::filled(321, 123, 0x3366cc);
  auto jpeg = turboJpeg(image, 80);
  ASSERT_TRUE(jpeg);
  tjhandle handle = tjInitDecompress();
  int width = 0;
  int height = 0;
  int subsampling = -1;
  int colourspace = 0;
  ASSERT_EQ(tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg->data()),
                                jpeg->size(), &width, &height, &subsampling, &colourspace),
            0);
  tjDestroy(handle);
  EXPECT_EQ(width, 321);
  EXPECT_EQ(height, 123);
  EXPECT_EQ(subsampling, TJSAMP_420);
  EXPECT_FALSE(turboJpeg(Image{}, 80));
}

}  // namespace
}  // namespace velmiro::platform::capture
