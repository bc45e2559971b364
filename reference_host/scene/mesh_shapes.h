// Triangle soups of the flat shapes and of OBJ meshes, in world coordinates.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reference_host/scene/scene.h"

struct TriangleSoup {
  std::vector<Vec3> vertices;       // each shared by the triangles that meet there
  std::vector<Vec3> vertexNormals;  // one per vertex, or empty for flat shading
  std::vector<unsigned> indices;    // three per triangle
};

// The largest OBJ file the host reads, and the most distinct triangles it takes from one.
inline constexpr long long kLargestObjFile = 64LL << 20;
inline constexpr std::size_t kMostObjTriangles = 1000000;

TriangleSoup planeTriangles(const SceneObject& plane);
TriangleSoup boxTriangles(const SceneObject& box);
// Reads an OBJ file (relative names start at `directory`), scaled then translated. Throws
// std::runtime_error naming the file (and the line, where one is to blame) when it cannot be read,
// is larger than kLargestObjFile, gives more than kMostObjTriangles distinct triangles or none.
TriangleSoup meshTriangles(const SceneObject& mesh, const std::string& directory);
// The same from the file's text, once read; `path` names the file in messages. Every vertex it gives
// lies within ±kLargestSceneNumber, every index names one of them, and the normals (one per vertex,
// or none) are finite, unit or zero.
TriangleSoup meshTrianglesFromText(const std::string& text, const SceneObject& mesh, const std::string& path);
