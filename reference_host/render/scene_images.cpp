#include "reference_host/render/scene_images.h"

#include <sys/stat.h>

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

#include "reference_host/render/image_file.h"
#include "reference_host/scene/input_file.h"
#include "reference_host/scene/message_text.h"

namespace {

constexpr int kSkyWidth = 512;
constexpr int kSkyHeight = 256;

// Which entries of scene.images a render can look at: the backdrop's, and those the surfaces of the
// scene's objects name for reflection or refraction.
std::vector<bool> imagesInUse(const Scene& scene) {
  std::vector<bool> used(scene.images.size(), false);
  auto use = [&](int image) {
    if (image >= 0) used[static_cast<std::size_t>(image)] = true;
  };
  use(scene.backdrop.image);
  for (const SceneObject& object : scene.objects) {
    const SceneSurface& surface = scene.surfaces[static_cast<std::size_t>(object.surface)];
    use(surface.reflection.image);
    use(surface.refraction.image);
  }
  return used;
}

// What makes two entries the same image: the built-in image they name, or the file (its device and
// inode when it can be found, else its path) and the colour space it is read in.
using ImageIdentity = std::tuple<std::string, dev_t, ino_t, int>;

ImageIdentity identityOf(const ImageSource& source, const std::string& path) {
  if (!source.builtin.empty()) return {"builtin " + source.builtin, 0, 0, 0};
  const int space = static_cast<int>(source.colourSpace);
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) return {"file", status.st_dev, status.st_ino, space};
  return {"path " + path, 0, 0, space};
}

}  // namespace

std::vector<std::shared_ptr<const EnvironmentImage>> loadSceneImages(const Scene& scene) {
  const std::vector<bool> used = imagesInUse(scene);
  std::vector<std::shared_ptr<const EnvironmentImage>> images(scene.images.size());
  std::map<ImageIdentity, std::shared_ptr<const EnvironmentImage>> decoded;
  long long texelsLeft = kMostImageTexels;
  for (std::size_t i = 0; i < scene.images.size(); ++i) {
    if (!used[i]) continue;
    const ImageSource& source = scene.images[i];
    const std::string path = source.builtin.empty() ? resolvedInputPath(scene.directory, source.file) : "";
    std::shared_ptr<const EnvironmentImage>& image = decoded[identityOf(source, path)];
    try {
      if (!image) {
        if (source.builtin.empty()) {
          image =
              std::make_shared<const EnvironmentImage>(EnvironmentImage::load(path, source.colourSpace, texelsLeft));
        } else {
          checkImageTexels(ImageSize{kSkyWidth, kSkyHeight}, texelsLeft, "the built-in \"" + source.builtin + "\"");
          image = std::make_shared<const EnvironmentImage>(EnvironmentImage::proceduralSky(kSkyWidth, kSkyHeight));
        }
        texelsLeft -= static_cast<long long>(image->width()) * image->height();
      }
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(scene.source + ": /images/" + shownText(source.name) + ": " + error.what());
    }
    images[i] = image;
  }
  return images;
}
