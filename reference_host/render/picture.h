// A rendered picture: linear colours, rows from the top.
#pragma once

#include <cstddef>
#include <vector>

#include "module/host_interface.h"

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Vec3> pixels;  // rows from the top, left to right; linear light

  Picture() = default;
  Picture(int width, int height, const Vec3& fill = Vec3{});
  Vec3& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  const Vec3& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

  // Copies `other` in with its top left corner at (x, y); what falls outside is cut off.
  void paste(const Picture& other, int x, int y);
};

// `left` and `right` next to each other with a thin dark gap of kSideBySideGap pixels; the shorter one
// is padded at the bottom.
inline constexpr int kSideBySideGap = 4;
Picture sideBySide(const Picture& left, const Picture& right);
