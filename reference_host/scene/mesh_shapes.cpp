#include "reference_host/scene/mesh_shapes.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/input_file.h"
#include "reference_host/scene/message_text.h"

namespace {

// Whether `word` is what an index of a face, line or point element must be: a whole number, signed or
// not, within int's range and not 0 (a negative index counts back from the latest vertex).
bool isElementIndex(std::string_view word) {
  const bool negative = !word.empty() && word[0] == '-';
  const std::size_t digits = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
  if (digits == word.size()) return false;
  const long long most = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                  : static_cast<long long>(std::numeric_limits<int>::max());
  long long value = 0;
  for (std::size_t i = digits; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    value = 10 * value + (word[i] - '0');
    if (value > most) return false;
  }
  return value != 0;
}

// tinyobjloader reads the indexes of face ("f"), line ("l") and point ("p") elements with atoi, which
// turns a number beyond int's range into another one: "f 1 2 4294967299" would name vertex 3. So
// every index is checked here first, on the lines as the reader splits them (at "\n", "\r\n" or a
// lone "\r", each line ending at a NUL byte if it holds one), in the words between its spaces and
// tabs, each word split at "/". An empty part ("1//3", or "1/" left by a space) is the reader's to
// judge: it reads no index there, or the next word, which is checked too.
void checkElementIndexes(const std::string& text, const std::string& shownPath) {
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    ++lineNumber;
    std::string_view line(text.data() + start, end - start);
    line = line.substr(0, line.find('\0'));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);

    const std::size_t keyword = line.find_first_not_of(" \t");
    if (keyword == std::string_view::npos || keyword + 1 >= line.size()) continue;
    const char kind = line[keyword];
    if ((kind != 'f' && kind != 'l' && kind != 'p') || (line[keyword + 1] != ' ' && line[keyword + 1] != '\t')) {
      continue;
    }
    const char* element = kind == 'f' ? "a face" : kind == 'l' ? "a line element" : "a point element";
    for (std::size_t at = keyword + 2; at < line.size();) {
      const std::size_t partEnd = std::min(line.find_first_of(" \t/", at), line.size());
      const std::string_view part = line.substr(at, partEnd - at);
      if (!part.empty() && !isElementIndex(part)) {
        throw std::runtime_error(shownPath + ": line " + std::to_string(lineNumber) + ": " + element + " names \"" +
                                 shownText(part) +
                                 "\", not a whole number from -2147483648 to 2147483647 other than 0");
      }
      at = partEnd + 1;
    }
  }
}

}  // namespace

TriangleSoup planeTriangles(const SceneObject& plane) {
  // Two in-plane axes: any vector not along the normal, made perpendicular.
  const Vec3 n = plane.normal;
  const Vec3 helper = std::fabs(n.y) < 0.9 ? Vec3{0.0, 1.0, 0.0} : Vec3{0.0, 0.0, 1.0};
  const Vec3 across = unit(cross(helper, n));
  const Vec3 along = cross(n, across);
  const Vec3 a = 0.5 * plane.width * across, b = 0.5 * plane.depth * along;
  TriangleSoup soup;
  soup.vertices = {plane.centre - a - b, plane.centre + a - b, plane.centre + a + b, plane.centre - a + b};
  // Wound so that the flat normal, cross(v1 − v0, v2 − v0), is the plane's normal.
  if (dot(cross(soup.vertices[1] - soup.vertices[0], soup.vertices[2] - soup.vertices[0]), n) > 0.0) {
    soup.indices = {0, 1, 2, 0, 2, 3};
  } else {
    soup.indices = {0, 2, 1, 0, 3, 2};
  }
  return soup;
}

TriangleSoup boxTriangles(const SceneObject& box) {
  const Vec3 lo = box.boxMin, hi = box.boxMax;
  TriangleSoup soup;
  for (int corner = 0; corner < 8; ++corner) {
    soup.vertices.push_back(Vec3{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z});
  }
  // Each face as two triangles wound outwards.
  soup.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                  2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return soup;
}

TriangleSoup meshTriangles(const SceneObject& mesh, const std::string& directory) {
  const std::string path =
      !mesh.meshFile.empty() && mesh.meshFile[0] == '/' ? mesh.meshFile : directory + "/" + mesh.meshFile;
  const InputFile file = readInputFile(path, std::numeric_limits<long long>::max());
  const std::string shownPath = shownText(path, kShownPathBytes);
  switch (file.problem) {
    case InputFileProblem::kNone:
      break;
    case InputFileProblem::kMissing:
      throw std::runtime_error(shownPath + ": no such OBJ file");
    case InputFileProblem::kNotRegular:
      throw std::runtime_error(shownPath + ": not an OBJ file (not a regular file)");
    case InputFileProblem::kTooLarge:
    case InputFileProblem::kUnreadable:
      throw std::runtime_error(shownPath + ": cannot read the OBJ file");
  }
  return meshTrianglesFromText(file.bytes, mesh, path);
}

TriangleSoup meshTrianglesFromText(const std::string& text, const SceneObject& mesh, const std::string& path) {
  const std::string shownPath = shownText(path, kShownPathBytes);
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  // No material library is read: the host has no use for materials, and a "mtllib" line could name
  // any file at all (a device that never ends, among others).
  tinyobj::ObjReader reader;
  checkElementIndexes(text, shownPath);
  if (!reader.ParseFromString(text, "", config)) {
    throw std::runtime_error(shownPath + ": cannot read the OBJ file" +
                             (reader.Error().empty() ? "" : ": " + reader.Error()));
  }
  const tinyobj::attrib_t& attrib = reader.GetAttrib();
  // The reader passes on face indexes as written (made absolute); one that names no vertex or normal
  // of the file is an error here, not a read outside the lists.
  const std::size_t vertexCount = attrib.vertices.size() / 3, normalCount = attrib.normals.size() / 3;
  bool allNormals = normalCount > 0;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    for (const tinyobj::index_t& index : shape.mesh.indices) {
      if (index.vertex_index < 0 || static_cast<std::size_t>(index.vertex_index) >= vertexCount) {
        throw std::runtime_error(shownPath + ": a face names " +
                                 (index.vertex_index < 0 ? std::string("a vertex before the first")
                                                         : "vertex " + std::to_string(index.vertex_index + 1)) +
                                 ", the file has " + std::to_string(vertexCount));
      }
      if (index.normal_index >= 0 && static_cast<std::size_t>(index.normal_index) >= normalCount) {
        throw std::runtime_error(shownPath + ": a face names normal " + std::to_string(index.normal_index + 1) +
                                 ", the file has " + std::to_string(normalCount));
      }
      allNormals = allNormals && index.normal_index >= 0;
    }
  }
  TriangleSoup soup;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    for (const tinyobj::index_t& index : shape.mesh.indices) {
      const std::size_t v = 3 * static_cast<std::size_t>(index.vertex_index);
      soup.vertices.push_back(mesh.translate +
                              mesh.scale * Vec3{attrib.vertices[v], attrib.vertices[v + 1], attrib.vertices[v + 2]});
      if (allNormals) {
        const std::size_t n = 3 * static_cast<std::size_t>(index.normal_index);
        const Vec3 normal{attrib.normals[n], attrib.normals[n + 1], attrib.normals[n + 2]};
        // A normal written beyond single precision is read as infinite, and would shade as NaN.
        if (!isFinite(normal)) throw std::runtime_error(shownPath + ": a normal is not a finite number");
        soup.vertexNormals.push_back(unit(normal));
      }
      soup.indices.push_back(static_cast<unsigned>(soup.indices.size()));
    }
  }
  if (soup.indices.empty()) throw std::runtime_error(shownPath + ": the OBJ file holds no faces");
  for (const Vec3& vertex : soup.vertices) {
    // Each coordinate on its own: a largest-of-three would let a NaN after the first one pass.
    if (!(std::fabs(vertex.x) <= kLargestSceneNumber && std::fabs(vertex.y) <= kLargestSceneNumber &&
          std::fabs(vertex.z) <= kLargestSceneNumber)) {
      throw std::runtime_error(shownPath + ": a vertex, scaled and moved, lies beyond ±1e12 or is not a number");
    }
  }
  return soup;
}
