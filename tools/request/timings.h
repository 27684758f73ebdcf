// The figures of a run of timed requests, printed as `tandemry-request
// --repeat` prints them and the relay benchmarks (bench/relay) beside it, so
// that their lines compare:
//   "WHAT N failed F total_us T first100_us A last100_us B median_us M"
// (A, B: the first and last hundred; M: the median request).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace velmiro::timings {

// The middle one of the timings (the lower of the two middle ones); 0 for none.
inline long median(std::vector<long> micros) {
  if (micros.empty()) return 0;
  auto middle = micros.begin() + static_cast<long>((micros.size() - 1) / 2);
  std::nth_element(micros.begin(), middle, micros.end());
  return *middle;
}

// Prints the line of `count` requests (`what`: "requests", "calls"), `failed`
// of them failed, whose times were `micros`.
inline void printFigures(const char* what, long count, long failed, const std::vector<long>& micros) {
  long total = 0, first = 0, last = 0;
  for (std::size_t i = 0; i < micros.size(); ++i) {
    total += micros[i];
    if (i < 100) first += micros[i];
    if (i + 100 >= micros.size()) last += micros[i];
  }
  std::printf("%s %ld failed %ld total_us %ld first100_us %ld last100_us %ld median_us %ld\n", what, count, failed,
              total, first, last, median(micros));
}

}  // namespace velmiro::timings
