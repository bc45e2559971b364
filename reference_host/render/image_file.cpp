/*
 * Turns an image file's bytes into checked, linear-light texels. readImageFileBytes reads the file
 * under the kLargestImageFile cap. decodeImageFile finds the format from the table, then checks
 * the header's size against the texel budget before anything is decoded. It then decodes with the
 * sample conversions the colour space picks and blanks any non-finite texel. readImageFile chains
 * the two with the whole budget, and imageSizeInHeader only peeks at the size.
 */
#include "reference_host/render/image_file.h"

#include <stdexcept>

#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/input_file.h"
#include "reference_host/scene/message_text.h"

namespace {

// Whether a header's size (each side at least 1, each as large as its format's field allows) is more
// than `mostTexels`, without multiplying sides that would overflow.
bool tooManyTexels(long long width, long long height, long long mostTexels) {
  // The short-circuit multiplies only when each side is at most mostTexels, so with
  // kMostImageTexels the product stays below 2^52; a width of 3e9 is refused by the first test
  // alone.
  return width > mostTexels || height > mostTexels || width * height > mostTexels;
}

const ImageFormat& formatOf(const std::string& bytes, const std::string& name) {
  const ImageFormat* format = imageFormatOf(bytes);
  if (format == nullptr) cannotReadImage(name, "not a " + imageFormatNames() + " file");
  return *format;
}

}  // namespace

void checkImageTexels(const ImageSize& size, long long mostTexels, const std::string& name) {
  // A JPEG header, for one, may give a size of 0.
  if (size.width < 1 || size.height < 1) cannotReadImage(name, "it has no texels");
  if (tooManyTexels(size.width, size.height, mostTexels)) {
    // A budget below kMostImageTexels is what is left for one scene's images, so the message says
    // so: with 1000 left it reads "more than the 1000 left of the 67108864".
    const std::string budget = mostTexels < kMostImageTexels
                                   ? ", more than the " + std::to_string(mostTexels) + " left of the " +
                                         std::to_string(kMostImageTexels) + " the host decodes for one scene's images"
                                   : "; the host reads at most " + std::to_string(mostTexels);
    throw std::runtime_error(shownText(name, kShownPathBytes) + ": the image has " + std::to_string(size.width) +
                             " × " + std::to_string(size.height) + " texels" + budget);
  }
}

std::optional<ImageSize> imageSizeInHeader(const std::string& bytes) {
  const ImageFormat* format = imageFormatOf(bytes);
  if (format == nullptr) return std::nullopt;
  try {
    // The name only starts messages, which are dropped here: any header that throws yields
    // nothing.
    return format->sizeInHeader(bytes, "");
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

DecodedImage decodeImageFile(const std::string& bytes, const std::string& name, long long mostTexels,
                             ImageColourSpace colourSpace) {
  const ImageFormat& format = formatOf(bytes, name);
  const ImageSize size = format.sizeInHeader(bytes, name);
  checkImageTexels(size, mostTexels, name);
  // Integer samples are sRGB-decoded for every colour space but kLinear; floats are decoded only
  // for kSrgb, so other values keep floats linear.
  const SampleDecode integers{colourSpace != ImageColourSpace::kLinear};
  const SampleDecode floats{colourSpace == ImageColourSpace::kSrgb};
  DecodedImage image = format.decode(bytes, name, size, integers, floats);
  for (Vec3& texel : image.texels) {
    // A file may hold infinities or NaN; the renderer never passes them on.
    if (!isFinite(texel)) texel = Vec3{};
  }
  return image;
}

std::string readImageFileBytes(const std::string& path) {
  InputFile file = readInputFile(path, kLargestImageFile);
  // cannotReadImage never returns, so no case falls through into the next.
  switch (file.problem) {
    case InputFileProblem::kNone:
      break;
    case InputFileProblem::kNotRegular:
      cannotReadImage(path, "not a regular file");
    case InputFileProblem::kTooLarge:
      throw std::runtime_error(shownText(path, kShownPathBytes) + ": an image file has at most 1 GiB, this one has " +
                               std::to_string(file.size) + " bytes");
    case InputFileProblem::kMissing:
      cannotReadImage(path, "no such file");
    case InputFileProblem::kUnreadable:
      cannotReadImage(path, "cannot open it");
  }
  return std::move(file.bytes);
}

DecodedImage readImageFile(const std::string& path, ImageColourSpace colourSpace) {
  return decodeImageFile(readImageFileBytes(path), path, kMostImageTexels, colourSpace);
}
