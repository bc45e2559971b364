// The images a scene's render uses, loaded before rendering. Each distinct image (the same built-in
// image, or the same file in the same colour space, however many entries name it) is decoded once and
// shared by every entry that names it; an image that no backdrop or used surface names is not read at
// all. All the images decoded for a scene hold at most kMostImageTexels texels together.
#pragma once

#include <memory>
#include <vector>

#include "reference_host/render/environment_image.h"
#include "reference_host/scene/scene.h"

// One image per entry of scene.images, in order; null for an entry nothing uses. Throws
// std::runtime_error naming the scene, the entry and the file when an image cannot be read or would
// pass the budget.
std::vector<std::shared_ptr<const EnvironmentImage>> loadSceneImages(const Scene& scene);
