#include "reference_host/render/image_formats.h"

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
