// Pixel work shared by every capture: the box-filter reduction and JPEG.
//
// A display of 1920 pixels reduced to 1600 (or a 5K one to 1600) aliases
// visibly with nearest-neighbour or plain bilinear sampling once the reduction
// passes about 1.5×; averaging the whole area each output pixel covers does not.
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/capture/capture.h"

namespace velmiro::platform::capture {

Image Image::filled(int width, int height, std::uint32_t xrgb) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = static_cast<std::uint8_t>(xrgb & 0xff);
    image.pixels[i + 1] = static_cast<std::uint8_t>((xrgb >> 8) & 0xff);
    image.pixels[i + 2] = static_cast<std::uint8_t>((xrgb >> 16) & 0xff);
    image.pixels[i + 3] = 0xff;
  }
  return image;
}

std::uint32_t Image::rgb(int x, int y) const {
  const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
}

namespace {

// For each output index, the source indices it covers and their weights, which
// sum to exactly `one`.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::uint32_t> weights;  // count[i] entries per output index, flattened
  std::vector<std::size_t> offset;
};

Taps taps(int source, int output, std::uint32_t one) {
  Taps t;
  t.first.resize(output);
  t.count.resize(output);
  t.offset.resize(output);
  double ratio = static_cast<double>(source) / output;
  for (int d = 0; d < output; ++d) {
    double start = d * ratio;
    double end = (d + 1) * ratio;
    int s0 = std::clamp(static_cast<int>(std::floor(start)), 0, source - 1);
    int s1 = std::clamp(static_cast<int>(std::ceil(end)), s0 + 1, source);
    t.first[d] = s0;
    t.count[d] = s1 - s0;
    t.offset[d] = t.weights.size();
    std::uint32_t sum = 0;
    std::size_t largest = t.weights.size();
    for (int s = s0; s < s1; ++s) {
      double overlap = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
      auto w = static_cast<std::uint32_t>(std::lround(std::max(0.0, overlap) / (end - start) * one));
      if (t.weights.size() == largest || w > t.weights[largest]) largest = t.weights.size();
      t.weights.push_back(w);
      sum += w;
    }
    t.weights[largest] += one - sum;  // rounding leftovers go to the largest tap
  }
  return t;
}

}  // namespace

Image scaleBox(const Image& source, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (source.width == width && source.height == height) return source;
  Image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  if (source.width <= 0 || source.height <= 0) return out;

  // Horizontal pass into 16-bit channels (value × 256), then vertical.
  constexpr std::uint32_t kOneH = 1u << 16;
  constexpr std::uint32_t kOneV = 1u << 14;
  Taps h = taps(source.width, width, kOneH);
  Taps v = taps(source.height, height, kOneV);
  std::vector<std::uint16_t> rows(static_cast<std::size_t>(width) * 3 * source.height);
  for (int y = 0; y < source.height; ++y) {
    const std::uint8_t* in = source.pixels.data() + static_cast<std::size_t>(y) * source.width * 4;
    std::uint16_t* row = rows.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t* w = h.weights.data() + h.offset[x];
      const std::uint8_t* p = in + static_cast<std::size_t>(h.first[x]) * 4;
      std::uint32_t b = 0, g = 0, r = 0;
      for (int k = 0; k < h.count[x]; ++k, p += 4) {
        b += w[k] * p[0];
        g += w[k] * p[1];
        r += w[k] * p[2];
      }
      row[x * 3] = static_cast<std::uint16_t>((b + 128) >> 8);
      row[x * 3 + 1] = static_cast<std::uint16_t>((g + 128) >> 8);
      row[x * 3 + 2] = static_cast<std::uint16_t>((r + 128) >> 8);
    }
  }
  std::vector<std::uint32_t> sum(static_cast<std::size_t>(width) * 3);
  constexpr int kShift = 14 + 8;
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0u);
    const std::uint32_t* w = v.weights.data() + v.offset[y];
    for (int k = 0; k < v.count[y]; ++k) {
      const std::uint16_t* row = rows.data() + static_cast<std::size_t>(v.first[y] + k) * width * 3;
      std::uint32_t weight = w[k];
      if (weight == 0) continue;
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += weight * row[i];
    }
    std::uint8_t* o = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        o[x * 4 + c] = static_cast<std::uint8_t>(
            std::min<std::uint32_t>(255, (sum[x * 3 + c] + (1u << (kShift - 1))) >> kShift));
      }
      o[x * 4 + 3] = 0xff;
    }
  }
  return out;
}

std::optional<std::string> turboJpeg(const Image& image, int quality) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  tjhandle handle = tjInitCompress();
  if (!handle) return std::nullopt;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int status = tjCompress2(handle, image.pixels.data(), image.width, image.width * 4, image.height,
                           TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, 0);
  std::optional<std::string> result;
  if (status == 0 && jpeg) result = std::string(reinterpret_cast<char*>(jpeg), size);
  if (jpeg) tjFree(jpeg);
  tjDestroy(handle);
  return result;
}

}  // namespace velmiro::platform::capture
