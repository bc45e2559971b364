// Refusing an output that is one of the program's inputs: a slip such as `-o scene.json` or `-o` naming
// a texture would otherwise replace that input with the picture.
#pragma once

#include <string>
#include <vector>

#include "reference_host/scene/scene.h"

struct NamedInput {
  std::string what;  // "the scene file", "the module file", "the mesh of object 2", "image \"sky\""
  std::string path;
};

// The files a render reads: the scene file (when there is one), the module file, every mesh and every
// image file the scene names.
std::vector<NamedInput> inputsOf(const Scene& scene, const std::string& scenePath, const std::string& modulePath);

// Throws std::runtime_error when `output` is the same file as an input: the same device and inode,
// or the same path once resolved (for a file not there yet).
void checkOutputIsNoInput(const std::string& output, const std::vector<NamedInput>& inputs);
