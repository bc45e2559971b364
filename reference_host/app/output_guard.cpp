/*
 * Lists the files a render reads, each with a phrase naming it, and refuses an output path that is
 * one of them. inputsOf gathers the scene file when a path is given, the module file, the file of
 * each mesh object and of each image that is not built in, with those paths resolved against the
 * scene's directory. checkOutputIsNoInput compares the output with each input by device and inode,
 * falling back to resolved paths when either file cannot be stat'ed.
 */
#include "reference_host/app/output_guard.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "reference_host/scene/input_file.h"
#include "reference_host/scene/message_text.h"

namespace {

std::string resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
  // weakly_canonical resolves links only through the part of the path that exists; if it fails, a
  // purely lexical form of the absolute path is compared instead.
  return error ? std::filesystem::absolute(path).lexically_normal().string() : full.string();
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  // Both files must exist for the inode test; an output not yet written falls to the path test,
  // where "out/../scene.json" and "scene.json" resolve alike.
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return resolved(a) == resolved(b);
}

}  // namespace

std::vector<NamedInput> inputsOf(const Scene& scene, const std::string& scenePath, const std::string& modulePath) {
  std::vector<NamedInput> inputs;
  if (!scenePath.empty()) inputs.push_back(NamedInput{"the scene file", scenePath});
  inputs.push_back(NamedInput{"the module file", modulePath});
  for (std::size_t i = 0; i < scene.objects.size(); ++i) {
    const SceneObject& object = scene.objects[i];
    if (object.shape != ShapeKind::kMesh) continue;
    // Unnamed objects are numbered from 1, so the object at index 2 is shown as "#3".
    const std::string name = object.name.empty() ? "#" + std::to_string(i + 1) : "\"" + shownText(object.name) + "\"";
    inputs.push_back(NamedInput{"the mesh of object " + name, resolvedInputPath(scene.directory, object.meshFile)});
  }
  for (const ImageSource& image : scene.images) {
    if (image.builtin.empty()) {
      inputs.push_back(NamedInput{"the file of image \"" + shownText(image.name) + "\"",
                                  resolvedInputPath(scene.directory, image.file)});
    }
  }
  return inputs;
}

void checkOutputIsNoInput(const std::string& output, const std::vector<NamedInput>& inputs) {
  for (const NamedInput& input : inputs) {
    if (sameFile(output, input.path)) {
      throw std::runtime_error(shownText(output, kShownPathBytes) + ": the picture would replace " + input.what + " (" +
                               shownText(input.path, kShownPathBytes) + "); name another output");
    }
  }
}
