/*
 * Picture constructs a width-by-height canvas filled with one colour; paste copies another picture
 * in, clipping at every edge, and sideBySide builds a background canvas wide enough for both
 * pictures plus the gap, then pastes each one at the top.
 */
#include "reference_host/render/picture.h"

#include <algorithm>

namespace {
const Vec3 kBackground{0.0025, 0.0025, 0.0025};
}  // namespace

Picture::Picture(int width, int height, const Vec3& fill)
    : width(width), height(height), pixels(static_cast<std::size_t>(width) * height, fill) {}

void Picture::paste(const Picture& other, int x, int y) {
  // Starting at max(0, -y) skips rows above the top: pasting at y = -2 begins with the source's
  // row 2.
  for (int row = std::max(0, -y); row < other.height && y + row < height; ++row) {
    for (int column = std::max(0, -x); column < other.width && x + column < width; ++column) {
      at(x + column, y + row) = other.at(column, row);
    }
  }
}

Picture sideBySide(const Picture& left, const Picture& right) {
  // For example, widths 10 and 20 give a canvas 10 + 4 + 20 = 34 wide.
  Picture both(left.width + kSideBySideGap + right.width, std::max(left.height, right.height), kBackground);
  both.paste(left, 0, 0);
  both.paste(right, left.width + kSideBySideGap, 0);
  return both;
}
