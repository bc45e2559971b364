/*
 * Gives each pixel its jittered sample positions. stratifiedGrid picks the grid shape, and
 * pixelSamplePositions seeds a splitmix generator from the picture's seed and the pixel's
 * coordinates. It then takes two uniform draws per cell, row by row.
 */
#include "reference_host/render/pixel_samples.h"

namespace {

// splitmix64: a small, well-mixed generator that any seed starts cleanly.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1): the top 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t state_;
};

}  // namespace

void stratifiedGrid(int samples, int& rows, int& columns) {
  rows = 1;
  // For example, 12 samples try r = 1, 2, 3, all divisors, giving 3 rows by 4 columns; a prime
  // such as 7 gives 1 row by 7 columns.
  for (int r = 1; r * r <= samples; ++r) {
    if (samples % r == 0) rows = r;
  }
  columns = samples / rows;
}

void pixelSamplePositions(int samples, std::uint64_t seed, int x, int y, std::vector<PixelOffset>& positions) {
  positions.clear();
  // Zero or negative counts also get the single centre sample.
  if (samples <= 1) {
    positions.push_back(PixelOffset{0.5, 0.5});
    return;
  }
  int rows = 1, columns = 1;
  stratifiedGrid(samples, rows, columns);
  // y goes in the high 32 bits and x in the low 32 bits; multiplying by an odd constant and xoring
  // with the seed are both one-to-one, so different pixels of a picture start from different
  // states.
  SplitMix random(seed ^
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32 | static_cast<std::uint32_t>(x)) *
                      0xD1B54A32D192ED03ull);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const double jitterX = random.unit();
      const double jitterY = random.unit();
      // Jitter lies in [0, 1), so each position stays inside its own cell.
      positions.push_back(PixelOffset{(column + jitterX) / columns, (row + jitterY) / rows});
    }
  }
}
