// Pixel work shared by every capture: the box-filter reduction and JPEG.
//
// A display of 1920 pixels reduced to 1600 (or a 5K one to 1600) aliases
// visibly with nearest-neighbour or plain bilinear sampling once the reduction
// passes about 1.5×; averaging the whole area each output pixel covers does not.
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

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

Image Image::zero(int width, int height) {
  Image image;
  image.width = std::max(1, width);
  image.height = std::max(1, height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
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

// What every output row of one reduction reads.
struct Reduction {
  const PixelView& source;
  const Taps& v;
  const std::uint32_t* hWeights;  // `most` per output column
  const int* hFirst;
  int most;
  int width;
  int height;
  std::uint8_t* out;
};

// The four bytes of a pixel, each summed in 32 bits.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// One output row from its column sums `c`: each pixel is the weighted sum of
// `most` neighbouring columns (`kTaps` of them when known at compile time).
template <int kTaps>
[[gnu::always_inline]] inline void sumColumns(const Reduction& r, const std::uint32_t* c, std::uint8_t* o) {
  const int taps = kTaps > 0 ? kTaps : r.most;
  for (int x = 0; x < r.width; ++x) {
    const std::uint32_t* hw = r.hWeights + static_cast<std::size_t>(x) * taps;
    const std::uint32_t* p = c + static_cast<std::size_t>(r.hFirst[x]) * 4;
    Lanes sum = {0, 0, 0, 0};
    for (int k = 0; k < taps; ++k) {
      Lanes pixel;
      std::memcpy(&pixel, p + k * 4, sizeof pixel);
      sum += hw[k] * pixel;
    }
    constexpr int kShift = 16 + 8;
    sum = (sum + (1u << (kShift - 1))) >> kShift;
    for (int lane = 0; lane < 3; ++lane) {
      o[x * 4 + lane] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sum[lane]));
    }
    o[x * 4 + 3] = 0xff;
  }
}

// On x86 the reduction is built for the wider vector units too, and the one
// the processor has is taken when the program loads (the sums are integer:
// every build gives the same bytes). Other processors get their one build.
#if defined(__x86_64__) || defined(__i386__)
#define VELMIRO_VECTOR_CLONES [[gnu::target_clones("avx2", "sse4.1", "default")]]
#else
#define VELMIRO_VECTOR_CLONES
#endif

// Output rows [firstRow, endRow). `column` holds the source width's sums.
VELMIRO_VECTOR_CLONES void reduceRows(const Reduction& r, std::uint32_t* column, int firstRow, int endRow) {
  const std::size_t rowValues = static_cast<std::size_t>(r.source.width) * 4;
  for (int y = firstRow; y < endRow; ++y) {
    const std::uint32_t* vw = r.v.weights.data() + r.v.offset[y];
    std::uint32_t* c = column;
    {
      const std::uint8_t* row = r.source.data + static_cast<std::size_t>(r.v.first[y]) * r.source.stride;
      std::uint32_t weight = vw[0];
      for (std::size_t i = 0; i < rowValues; ++i) c[i] = weight * row[i];
    }
    for (int k = 1; k < r.v.count[y]; ++k) {
      std::uint32_t weight = vw[k];
      if (weight == 0) continue;
      const std::uint8_t* row = r.source.data + static_cast<std::size_t>(r.v.first[y] + k) * r.source.stride;
      for (std::size_t i = 0; i < rowValues; ++i) c[i] += weight * row[i];
    }
    std::uint8_t* o = r.out + static_cast<std::size_t>(y) * r.width * 4;
    switch (r.most) {
      case 1: sumColumns<1>(r, c, o); break;
      case 2: sumColumns<2>(r, c, o); break;
      case 3: sumColumns<3>(r, c, o); break;
      case 4: sumColumns<4>(r, c, o); break;
      default: sumColumns<0>(r, c, o); break;
    }
  }
}

// The output rows in blocks, each taken by whichever thread asks next. The
// thread that reduces takes blocks too and then waits only for the blocks a
// helper has begun: a helper the system runs late finds none left and touches
// nothing but this.
struct RowBlocks {
  const Reduction* plan = nullptr;
  int blocks = 0;
  int rowsPerBlock = 0;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
};

void takeBlocks(RowBlocks& work) {
  std::vector<std::uint32_t> column;
  for (int block = work.next.fetch_add(1); block < work.blocks; block = work.next.fetch_add(1)) {
    const Reduction& plan = *work.plan;
    if (column.empty()) column.resize(static_cast<std::size_t>(plan.source.width) * 4);
    int first = block * work.rowsPerBlock;
    reduceRows(plan, column.data(), first, std::min(plan.height, first + work.rowsPerBlock));
    if (work.done.fetch_add(1) + 1 == work.blocks) work.done.notify_all();
  }
}

}  // namespace

Image scaleBox(const Image& source, int width, int height) {
  if (source.width == std::max(1, width) && source.height == std::max(1, height)) return source;
  return scaleBox(PixelView{source.pixels.data(), source.width, source.height,
                            static_cast<std::size_t>(source.width) * 4},
                  width, height);
}

Image scaleBox(const PixelView& source, int width, int height) {
  Image out = Image::zero(width, height);
  scaleBoxInto(source, out);
  return out;
}

void scaleBoxInto(const PixelView& source, Image& out) {
  const int width = out.width;
  const int height = out.height;
  if (width <= 0 || height <= 0 || out.pixels.size() != static_cast<std::size_t>(width) * height * 4) return;
  if (source.width <= 0 || source.height <= 0 || !source.data) return;
  if (source.width == width && source.height == height) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * width * 4,
                  source.data + y * source.stride, static_cast<std::size_t>(width) * 4);
    }
    return;
  }
  // Each output row first sums its source rows (weights of 16 bits: a channel
  // fits 24 bits), then each output pixel sums its columns of that row
  // (weights of 8 bits: within 32 bits). All four bytes of a pixel go through
  // alike, so that both sums run four lanes wide.
  Taps v = taps(source.height, height, 1u << 16);
  Taps h = taps(source.width, width, 1u << 8);
  // The horizontal taps padded to one count, for a loop of fixed length.
  int most = *std::max_element(h.count.begin(), h.count.end());
  std::vector<std::uint32_t> hWeights(static_cast<std::size_t>(width) * most, 0);
  std::vector<int> hFirst(width);
  for (int x = 0; x < width; ++x) {
    // Shift the window left where it would run past the last column.
    hFirst[x] = std::min(h.first[x], source.width - most);
    int shift = h.first[x] - hFirst[x];
    for (int k = 0; k < h.count[x]; ++k) {
      hWeights[static_cast<std::size_t>(x) * most + shift + k] = h.weights[h.offset[x] + k];
    }
  }
  Reduction plan{source, v, hWeights.data(), hFirst.data(), most, width, height, out.pixels.data()};
  // Output rows are independent: a few threads share them.
  auto work = std::make_shared<RowBlocks>();
  work->plan = &plan;
  work->rowsPerBlock = 16;
  work->blocks = (height + work->rowsPerBlock - 1) / work->rowsPerBlock;
  std::size_t pixels = static_cast<std::size_t>(width) * height;
  int threads = pixels < 250'000 ? 1 : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  for (int t = 1; t < threads; ++t) {
    try {
      std::thread([work] { takeBlocks(*work); }).detach();
    } catch (const std::system_error&) {
      break;  // this thread does the rest
    }
  }
  takeBlocks(*work);
  for (int done = work->done.load(); done < work->blocks; done = work->done.load()) work->done.wait(done);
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
