// The reference host's image readers (PNG, JPEG, HDR, OpenEXR and PFM), as the host calls them on an
// image file's bytes, in each colour space a scene may name, then its filtered and nearest lookups.
// The bytes are either refused with a std::runtime_error that names the file, or give an image of at
// least one texel and at most kMostImageTexels, every texel finite, whose lookups are finite anywhere.
// Anything else is a finding.
//
// The work per input is bounded: an image whose header asks for more than 2^20 texels (but no more
// than the host's limit, which the reader itself refuses) is not decoded, since decoding it costs
// only time and memory: 48 bytes per texel, 3 GiB at the limit.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/finding.h"
#include "reference_host/render/environment_image.h"
#include "reference_host/render/image_file.h"
#include "reference_host/scene/host_vec.h"

namespace {

constexpr long long kMostTexelsDecoded = 1LL << 20;

bool worthDecoding(const std::string& bytes) {
  if (bytes.size() > static_cast<std::size_t>(kLargestImageFile)) return true;
  const std::optional<ImageSize> size = imageSizeInHeader(bytes);
  if (!size || size->width < 1 || size->height < 1 || size->width > (1LL << 31) || size->height > (1LL << 31)) {
    return true;  // refused by the reader, which is what is tried
  }
  const long long texels = size->width * size->height;
  return texels <= kMostTexelsDecoded || texels > kMostImageTexels;
}

void checkImage(const EnvironmentImage& image) {
  require(image.width() >= 1 && image.height() >= 1, "an image without texels");
  require(static_cast<long long>(image.width()) * image.height() <= kMostImageTexels,
          "an image beyond the host's limit");
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) require(isFinite(image.texel(x, y)), "a texel that is not finite");
  }
  const double pixel = 1.0 / std::max(image.width(), image.height());
  for (double u : {0.0, 0.3, 0.999999, 1.0}) {
    for (double v : {0.0, 0.5, 1.0}) {
      for (double spot : {pixel, 0.25, 1.0}) {
        require(isFinite(image.spotAverage(u, v, spot)), "a filtered lookup that is not finite");
      }
      require(isFinite(image.nearest(u, v)), "a nearest lookup that is not finite");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!worthDecoding(bytes)) return 0;
  // The colour space a scene names for the image: the last byte chooses it.
  const ImageColourSpace space =
      size == 0 ? ImageColourSpace::kFromFile : static_cast<ImageColourSpace>(data[size - 1] % 3);
  try {
    checkImage(EnvironmentImage::decode(bytes, "fuzz.img", space));
  } catch (const std::runtime_error& error) {
    require(std::string(error.what()).rfind("fuzz.img: ", 0) == 0, "a refusal that does not name the file");
  } catch (const std::exception& error) {
    reportFinding(std::string("the image reader threw something other than a runtime_error: ") + error.what());
  }
  return 0;
}
