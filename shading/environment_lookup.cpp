/*
 * Looks up a filtered environment colour by asking the host for the image's size, then for its
 * colour over a spot one pixel wide.
 */
#include "shading/environment_lookup.h"

Vec3 environmentLookup(const ImageListService& images, ImageHandle image, double u, double v) {
  int width = 0;
  int height = 0;
  images.imageDimensions(image, &width, &height);
  Vec3 colour;
  if (width < 1 || height < 1) return colour;

  const double acrossWidth = 1.0 / width;
  const double acrossHeight = 1.0 / height;
  // The smaller step spans one pixel of the longer side, so a 512 × 256 image gives 1/512.
  const double spotSize = acrossWidth < acrossHeight ? acrossWidth : acrossHeight;
  images.spotColor(image, u, v, spotSize, kSpotBlendFiltered, &colour);
  return colour;
}
