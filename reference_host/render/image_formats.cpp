/*
 * Finds a file's format by asking each table entry in order, the first that recognises the bytes
 * winning, and builds the shared pieces the decoders use: the list of names, the one message form
 * for a failure, and a black image to fill.
 */
#include "reference_host/render/image_formats.h"

#include <iterator>
#include <stdexcept>

#include "reference_host/scene/message_text.h"

namespace {
const ImageFormat* const kFormats[] = {&kPngFormat, &kJpegFormat, &kHdrFormat, &kExrFormat, &kPfmFormat};
}  // namespace

const ImageFormat* imageFormatOf(const std::string& bytes) {
  for (const ImageFormat* format : kFormats) {
    if (format->recognises(bytes)) return format;
  }
  return nullptr;
}

std::string imageFormatNames() {
  std::string names;
  const std::size_t count = std::size(kFormats);
  for (std::size_t i = 0; i < count; ++i)
    names += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(kFormats[i]->name);
  return names;
}

void cannotReadImage(const std::string& name, const std::string& why) {
  throw std::runtime_error(shownText(name, kShownPathBytes) + ": cannot read the image (" +
                           (why.empty() ? "corrupt or cut short" : why) + ")");
}

DecodedImage blankImage(ImageSize size) {
  DecodedImage image;
  image.width = static_cast<int>(size.width);
  image.height = static_cast<int>(size.height);
  image.texels.assign(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), Vec3{});
  return image;
}
