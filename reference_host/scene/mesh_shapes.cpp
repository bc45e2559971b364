#include "reference_host/scene/mesh_shapes.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Whether `word` is a number as the OBJ reader reads one: an optional sign, digits with an optional
// point (at least one digit), and an optional exponent. The reader takes anything else as 0.
bool isObjNumber(std::string_view word) {
  std::size_t at = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
  std::size_t digits = 0;
  for (; at < word.size() && word[at] >= '0' && word[at] <= '9'; ++at) ++digits;
  if (at < word.size() && word[at] == '.') {
    for (++at; at < word.size() && word[at] >= '0' && word[at] <= '9'; ++at) ++digits;
  }
  if (digits == 0) return false;
  if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
    ++at;
    if (at < word.size() && (word[at] == '-' || word[at] == '+')) ++at;
    const std::size_t exponentStart = at;
    while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at;
    if (at == exponentStart) return false;
  }
  return at == word.size();
}

// The words of a line after its keyword, split at spaces and tabs.
std::vector<std::string_view> wordsAfter(std::string_view line, std::size_t keywordEnd) {
  std::vector<std::string_view> words;
  for (std::size_t at = keywordEnd; at < line.size();) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// One line of an OBJ file as the reader splits them (at "\n", "\r\n" or a lone "\r", each line
// ending at a NUL byte if it holds one): its keyword and what follows.
struct ObjLine {
  std::size_t number;
  std::size_t start, end;  // in the text, without the line break
  std::string_view keyword;
  std::vector<std::string_view> words;
};

template <typename Visit>
void forEachObjLine(const std::string& text, Visit visit) {
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    ++number;
    std::string_view line(text.data() + start, end - start);
    line = line.substr(0, line.find('\0'));
    const std::size_t keyword = line.find_first_not_of(" \t");
    if (keyword != std::string_view::npos) {
      const std::size_t keywordEnd = std::min(line.find_first_of(" \t", keyword), line.size());
      visit(ObjLine{number, start, end, line.substr(keyword, keywordEnd - keyword), wordsAfter(line, keywordEnd)});
    }
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

// The reader fills in what it cannot read: atoi turns an element index beyond int's range into
// another one ("f 1 2 4294967299" would name vertex 3), and a coordinate that is not a number, or
// missing, becomes 0. So every line the host uses is checked here first:
// - each index of a face ("f"), line ("l") or point ("p") element, in the words of the line split at
//   "/", must be a whole number within int's range other than 0. An empty part ("1//3") is the
//   reader's to judge: it reads no index there;
// - a vertex ("v") or normal ("vn") needs three numbers first, a face three corners.
// Returns whether a face has more than four corners.
bool checkObjLines(const std::string& text, const std::string& shownPath) {
  bool largePolygons = false;
  forEachObjLine(text, [&](const ObjLine& line) {
    const std::string where = shownPath + ": line " + std::to_string(line.number) + ": ";
    if (line.keyword == "v" || line.keyword == "vn") {
      const char* what = line.keyword == "v" ? "a vertex" : "a normal";
      if (line.words.size() < 3) throw std::runtime_error(where + what + " needs three numbers");
      for (std::size_t i = 0; i < 3; ++i) {
        if (!isObjNumber(line.words[i])) {
          throw std::runtime_error(where + what + " has \"" + shownText(line.words[i]) + "\", not a number");
        }
      }
      return;
    }
    if (line.keyword != "f" && line.keyword != "l" && line.keyword != "p") return;
    const char* element = line.keyword == "f" ? "a face" : line.keyword == "l" ? "a line element" : "a point element";
    for (const std::string_view word : line.words) {
      for (std::size_t at = 0; at <= word.size();) {
        const std::size_t partEnd = std::min(word.find('/', at), word.size());
        const std::string_view part = word.substr(at, partEnd - at);
        if (!part.empty() && !isElementIndex(part)) {
          throw std::runtime_error(where + element + " names \"" + shownText(part) +
                                   "\", not a whole number from -2147483648 to 2147483647 other than 0");
        }
        at = partEnd + 1;
      }
    }
    // The reader leaves out a face of fewer corners without a word.
    if (line.keyword == "f" && line.words.size() < 3) throw std::runtime_error(where + "a face needs three corners");
    largePolygons = largePolygons || (line.keyword == "f" && line.words.size() > 4);
  });
  return largePolygons;
}

// The text with every face of more than four corners cut into a fan of triangles from its first
// corner, one face line each, in one pass. The reader's own cutting takes time in the square of the
// corners (a polygon of 64000 took seconds) or worse; a fan takes time in their number, and is what a
// convex polygon (as OBJ writers write them) needs. Triangles that name a vertex twice cover nothing
// and are left out.
std::string withPolygonsAsFans(const std::string& text) {
  std::string cut;
  cut.reserve(text.size());
  std::size_t copied = 0;
  forEachObjLine(text, [&](const ObjLine& line) {
    if (line.keyword != "f" || line.words.size() <= 4) return;
    cut.append(text, copied, line.start - copied);
    const auto vertexOf = [](std::string_view corner) { return corner.substr(0, corner.find('/')); };
    const std::string_view first = line.words[0];
    for (std::size_t i = 1; i + 1 < line.words.size(); ++i) {
      const std::string_view second = line.words[i], third = line.words[i + 1];
      if (vertexOf(first) == vertexOf(second) || vertexOf(second) == vertexOf(third) ||
          vertexOf(first) == vertexOf(third)) {
        continue;
      }
      cut.append("f ").append(first).append(" ").append(second).append(" ").append(third).append("\n");
    }
    copied = line.end;
  });
  cut.append(text, copied, std::string::npos);
  return cut;
}

// A triangle that repeats another's corners (in any order) covers the same points, and every ray
// that meets one would test all the copies: a file of 8 million copies of one triangle would take
// minutes to render. Each is kept once, the first of its copies, in the order of the file.
void leaveOutRepeatedTriangles(TriangleSoup& soup) {
  struct Corners {
    std::array<unsigned, 3> sorted;
    std::size_t triangle;
  };
  std::vector<Corners> triangles(soup.indices.size() / 3);
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    triangles[t].sorted = {soup.indices[3 * t], soup.indices[3 * t + 1], soup.indices[3 * t + 2]};
    std::sort(triangles[t].sorted.begin(), triangles[t].sorted.end());
    triangles[t].triangle = t;
  }
  std::sort(triangles.begin(), triangles.end(), [](const Corners& a, const Corners& b) {
    return a.sorted != b.sorted ? a.sorted < b.sorted : a.triangle < b.triangle;
  });
  std::vector<bool> repeated(triangles.size(), false);
  for (std::size_t i = 1; i < triangles.size(); ++i) {
    if (triangles[i].sorted == triangles[i - 1].sorted) repeated[triangles[i].triangle] = true;
  }
  std::size_t kept = 0;
  for (std::size_t t = 0; t < repeated.size(); ++t) {
    if (repeated[t]) continue;
    std::copy(soup.indices.begin() + 3 * t, soup.indices.begin() + 3 * t + 3, soup.indices.begin() + 3 * kept);
    ++kept;
  }
  soup.indices.resize(3 * kept);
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
  const std::string path = resolvedInputPath(directory, mesh.meshFile);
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
  const bool largePolygons = checkObjLines(text, shownPath);
  if (!reader.ParseFromString(largePolygons ? withPolygonsAsFans(text) : text, "", config)) {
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
  // Each corner of the file (a vertex with its normal, when every corner has one) becomes one vertex of
  // the soup, shared by every triangle that uses it.
  TriangleSoup soup;
  std::unordered_map<std::uint64_t, unsigned> soupIndex;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    for (const tinyobj::index_t& index : shape.mesh.indices) {
      const std::uint64_t corner = static_cast<std::uint64_t>(static_cast<std::uint32_t>(index.vertex_index)) << 32 |
                                   (allNormals ? static_cast<std::uint32_t>(index.normal_index) : 0u);
      const auto [found, added] = soupIndex.emplace(corner, static_cast<unsigned>(soup.vertices.size()));
      soup.indices.push_back(found->second);
      if (!added) continue;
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
    }
  }
  leaveOutRepeatedTriangles(soup);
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
