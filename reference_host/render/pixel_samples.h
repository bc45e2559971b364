// Where in a pixel its shading samples look: n positions on a grid of rows × columns cells (the
// squarest grid that holds exactly n), each jittered inside its cell by the host's own generator,
// seeded per pixel, so that a picture's positions do not depend on which thread renders which tile.
// One sample looks through the pixel's centre.
#pragma once

#include <cstdint>
#include <vector>

struct PixelOffset {
  double x;  // within the pixel, 0 to 1 from its left edge
  double y;  // within the pixel, 0 to 1 from its top edge
};

// The grid for n samples: rows is the largest divisor of n not above √n.
void stratifiedGrid(int samples, int& rows, int& columns);

// The n positions for pixel (x, y) of a picture rendered with `seed`, row by row of the grid.
void pixelSamplePositions(int samples, std::uint64_t seed, int x, int y, std::vector<PixelOffset>& positions);
