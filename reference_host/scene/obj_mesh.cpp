// OBJ meshes as triangle soups, read in passes over the file's text: every line checked
// (obj_text.h); the vertices and normals read by the OBJ library from their lines alone; the faces cut
// into triangles, each distinct one kept once, in the order of the file; and the soup made of the
// corners the triangles use. Besides the text, memory goes to the vertices and normals (12 bytes
// each) and to the distinct triangles, never to copies of one or to a long face's corners.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <istream>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/input_file.h"
#include "reference_host/scene/mesh_shapes.h"
#include "reference_host/scene/message_text.h"
#include "reference_host/scene/obj_text.h"

namespace {

// A vertex or a normal as the OBJ library reads it, in single precision.
using ObjPosition = std::array<tinyobj::real_t, 3>;

struct ObjPositions {
  std::vector<ObjPosition> vertices, normals;
};

// The vertex and normal lines of an OBJ text and nothing else, as a stream for the OBJ library, which
// reads every line it is given whole into a buffer of its own (and every corner of a face into a list):
// a face line may be as long as the file, a vertex or normal line is at most kLongestObjVertexLine.
// Each line is handed over as it stands in the text, its line break with it, so that the library
// splits and reads it as it would in the whole file.
class VertexAndNormalLines : public std::streambuf {
 public:
  explicit VertexAndNormalLines(const std::string& text) : text_(text) {}

 protected:
  int_type underflow() override {
    while (next_ < text_.size()) {
      const ObjLine line = objLineAt(text_, next_, 0);
      next_ = line.next;
      if (line.keyword == "v" || line.keyword == "vn") {
        // The stream only reads from its buffer, which is the text's own.
        char* text = const_cast<char*>(text_.data());
        setg(text + line.start, text + line.start, text + line.next);
        return traits_type::to_int_type(*gptr());
      }
    }
    return traits_type::eof();
  }

 private:
  const std::string& text_;
  std::size_t next_ = 0;
};

ObjPositions readPositions(const std::string& text, const ObjCounts& counts, const std::string& shownPath) {
  ObjPositions positions;
  positions.vertices.reserve(counts.vertices);
  positions.normals.reserve(counts.normals);
  tinyobj::callback_t callback;
  callback.vertex_cb = [](void* read, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
    static_cast<ObjPositions*>(read)->vertices.push_back({x, y, z});
  };
  callback.normal_cb = [](void* read, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z) {
    static_cast<ObjPositions*>(read)->normals.push_back({x, y, z});
  };
  VertexAndNormalLines lines(text);
  std::istream stream(&lines);
  std::string warning, error;
  // No material reader: a "mtllib" line never reaches the library, and could not be followed.
  if (!tinyobj::LoadObjWithCallback(stream, callback, &positions, nullptr, &warning, &error) ||
      positions.vertices.size() != counts.vertices || positions.normals.size() != counts.normals) {
    throw std::runtime_error(shownPath + ": cannot read the OBJ file" + (error.empty() ? "" : ": " + error));
  }
  return positions;
}

// A corner of a triangle: indices into the file's vertices and normals (-1 for none).
struct Corner {
  int vertex = 0;
  int normal = -1;
};
using Triangle = std::array<Corner, 3>;

// The triangles of the faces in the order of the file, each distinct one once (a triangle that
// repeats another's corners, in any order, covers the same points, and every ray that met one would
// test all the copies), at most kMostObjTriangles.
class DistinctTriangles {
 public:
  // Keeps `triangle` if it is new; throws past the budget.
  void add(const Triangle& triangle, const std::string& shownPath, const ObjLine& line) {
    std::array<std::uint64_t, 3> key;
    for (std::size_t i = 0; i < 3; ++i) {
      key[i] = std::uint64_t{static_cast<std::uint32_t>(triangle[i].vertex)} << 32 |
               static_cast<std::uint32_t>(triangle[i].normal);
    }
    std::sort(key.begin(), key.end());
    if (!seen_.insert(key).second) return;
    if (kept_.size() == kMostObjTriangles) {
      throw std::runtime_error(shownPath + ": line " + std::to_string(line.number) + ": more than the " +
                               std::to_string(kMostObjTriangles) +
                               " triangles the host reads from an OBJ file (copies of one count once)");
    }
    kept_.push_back(triangle);
  }
  // The triangles, once every face is read.
  std::vector<Triangle> take() {
    seen_ = {};
    return std::move(kept_);
  }

 private:
  std::set<std::array<std::uint64_t, 3>> seen_;
  std::vector<Triangle> kept_;
};

// The faces of an OBJ text as triangles: three corners as they stand, four cut along the shorter
// diagonal as the OBJ library cuts them, more cut into a fan from the first corner (what a convex
// polygon, as OBJ writers write them, needs), leaving out the fan's triangles that name a vertex twice,
// which cover nothing. Each corner is checked against the vertices and normals as it is read, so that
// a face of millions of corners takes time in their number and memory for none of them.
class FaceReader {
 public:
  FaceReader(const ObjPositions& positions, const std::string& shownPath)
      : positions_(positions), shownPath_(shownPath) {}

  std::vector<Triangle> read(const std::string& text) {
    forEachObjLine(text, [&](const ObjLine& line) {
      if (line.keyword == "v") ++verticesSoFar_;
      if (line.keyword == "vn") ++normalsSoFar_;
      if (line.keyword == "f") readFace(line);
    });
    return triangles_.take();
  }

 private:
  void readFace(const ObjLine& line) {
    std::array<Corner, 4> first;
    Corner previous;
    std::size_t count = 0;
    ObjWords words(line.rest);
    while (const std::optional<std::string_view> word = words.next()) {
      const Corner corner = cornerOf(*word, line);
      if (count < first.size()) {
        first[count] = corner;
      } else {
        if (count == first.size()) {
          addFanTriangle({first[0], first[1], first[2]}, line);
          addFanTriangle({first[0], first[2], first[3]}, line);
        }
        addFanTriangle({first[0], previous, corner}, line);
      }
      previous = corner;
      ++count;
    }
    if (count == 3) triangles_.add({first[0], first[1], first[2]}, shownPath_, line);
    if (count == 4) addQuad(first, line);
  }

  void addFanTriangle(const Triangle& t, const ObjLine& line) {
    if (t[0].vertex == t[1].vertex || t[1].vertex == t[2].vertex || t[0].vertex == t[2].vertex) return;
    triangles_.add(t, shownPath_, line);
  }

  // Cut along the shorter diagonal, computed in single precision as the OBJ library does.
  void addQuad(const std::array<Corner, 4>& c, const ObjLine& line) {
    const auto squaredDistance = [&](const Corner& a, const Corner& b) {
      const ObjPosition& p = positions_.vertices[static_cast<std::size_t>(a.vertex)];
      const ObjPosition& q = positions_.vertices[static_cast<std::size_t>(b.vertex)];
      const tinyobj::real_t x = q[0] - p[0], y = q[1] - p[1], z = q[2] - p[2];
      return x * x + y * y + z * z;
    };
    if (squaredDistance(c[0], c[2]) < squaredDistance(c[1], c[3])) {
      triangles_.add({c[0], c[1], c[2]}, shownPath_, line);
      triangles_.add({c[0], c[2], c[3]}, shownPath_, line);
    } else {
      triangles_.add({c[0], c[1], c[3]}, shownPath_, line);
      triangles_.add({c[1], c[2], c[3]}, shownPath_, line);
    }
  }

  // A corner's vertex and normal as indices into the file's lists: a negative index counts back from
  // the latest one; a positive one may name one that comes later in the file.
  Corner cornerOf(std::string_view word, const ObjLine& line) const {
    const ObjCorner parts = *objCornerOf(word);  // every corner is checked before faces are read
    Corner corner;
    corner.vertex = resolved(parts.vertex, verticesSoFar_, positions_.vertices.size(), "vertex", line);
    if (!parts.normal.empty()) {
      corner.normal = resolved(parts.normal, normalsSoFar_, positions_.normals.size(), "normal", line);
    }
    return corner;
  }
  int resolved(std::string_view written, std::size_t soFar, std::size_t inFile, const char* what,
               const ObjLine& line) const {
    const long long index = *objElementIndex(written);
    const long long at = index > 0 ? index - 1 : static_cast<long long>(soFar) + index;
    if (at >= 0 && at < static_cast<long long>(inFile)) return static_cast<int>(at);
    throw std::runtime_error(
        shownPath_ + ": line " + std::to_string(line.number) + ": a face names " +
        (at < 0 ? std::string("a ") + what + " before the first" : std::string(what) + " " + std::to_string(at + 1)) +
        ", the file has " + std::to_string(inFile));
  }

  const ObjPositions& positions_;
  const std::string& shownPath_;
  std::size_t verticesSoFar_ = 0, normalsSoFar_ = 0;
  DistinctTriangles triangles_;
};

// Each corner of the triangles (a vertex with its normal, when every corner has one) becomes one vertex
// of the soup, shared by every triangle that uses it, numbered in the order of its first use. The
// corners are sorted, not hashed: a hash table's time can be made to grow with the square of its
// entries by a file that makes them collide.
TriangleSoup soupOf(const std::vector<Triangle>& triangles, const ObjPositions& positions, const SceneObject& mesh,
                    const std::string& shownPath) {
  const bool allNormals = !positions.normals.empty() && std::all_of(triangles.begin(), triangles.end(), [](auto& t) {
    return t[0].normal >= 0 && t[1].normal >= 0 && t[2].normal >= 0;
  });
  struct Use {
    std::uint64_t corner;
    std::uint32_t at;  // its place in the triangles, three a triangle
  };
  std::vector<Use> uses;
  uses.reserve(3 * triangles.size());
  for (const Triangle& t : triangles) {
    for (const Corner& c : t) {
      const std::uint64_t corner = std::uint64_t{static_cast<std::uint32_t>(c.vertex)} << 32 |
                                   (allNormals ? static_cast<std::uint32_t>(c.normal) : 0u);
      uses.push_back(Use{corner, static_cast<std::uint32_t>(uses.size())});
    }
  }
  std::sort(uses.begin(), uses.end(),
            [](const Use& a, const Use& b) { return a.corner != b.corner ? a.corner < b.corner : a.at < b.at; });
  // Each distinct corner's first use, and the place of every use: the index of its corner for now.
  std::vector<std::uint32_t> firstUse;
  std::vector<unsigned> cornerAt(uses.size());
  for (std::size_t i = 0; i < uses.size(); ++i) {
    if (i == 0 || uses[i].corner != uses[i - 1].corner) firstUse.push_back(uses[i].at);
    cornerAt[uses[i].at] = static_cast<unsigned>(firstUse.size() - 1);
  }
  uses = {};
  std::vector<unsigned> inOrderOfUse(firstUse.size());
  std::iota(inOrderOfUse.begin(), inOrderOfUse.end(), 0u);
  std::sort(inOrderOfUse.begin(), inOrderOfUse.end(),
            [&](unsigned a, unsigned b) { return firstUse[a] < firstUse[b]; });
  std::vector<unsigned> soupIndex(firstUse.size());
  TriangleSoup soup;
  soup.vertices.reserve(firstUse.size());
  for (const unsigned corner : inOrderOfUse) {
    soupIndex[corner] = static_cast<unsigned>(soup.vertices.size());
    const Corner& c = triangles[firstUse[corner] / 3][firstUse[corner] % 3];
    const ObjPosition& v = positions.vertices[static_cast<std::size_t>(c.vertex)];
    soup.vertices.push_back(mesh.translate + mesh.scale * Vec3{v[0], v[1], v[2]});
    if (allNormals) {
      const ObjPosition& n = positions.normals[static_cast<std::size_t>(c.normal)];
      const Vec3 normal{n[0], n[1], n[2]};
      // A normal written beyond single precision is read as infinite, and would shade as NaN.
      if (!isFinite(normal)) throw std::runtime_error(shownPath + ": a normal is not a finite number");
      soup.vertexNormals.push_back(unit(normal));
    }
  }
  soup.indices.reserve(cornerAt.size());
  for (const unsigned corner : cornerAt) soup.indices.push_back(soupIndex[corner]);
  return soup;
}

// The triangles are distinct as the file wrote their corners, but where not every corner has a
// normal, the normals are dropped, and two triangles that differ only in theirs become copies: each
// is kept once, the first of its copies, in the order of the file.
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

TriangleSoup meshTriangles(const SceneObject& mesh, const std::string& directory) {
  const std::string path = resolvedInputPath(directory, mesh.meshFile);
  const InputFile file = readInputFile(path, kLargestObjFile);
  const std::string shownPath = shownText(path, kShownPathBytes);
  switch (file.problem) {
    case InputFileProblem::kNone:
      break;
    case InputFileProblem::kMissing:
      throw std::runtime_error(shownPath + ": no such OBJ file");
    case InputFileProblem::kNotRegular:
      throw std::runtime_error(shownPath + ": not an OBJ file (not a regular file)");
    case InputFileProblem::kTooLarge:
      throw std::runtime_error(shownPath + ": an OBJ file has at most " + std::to_string(kLargestObjFile >> 20) +
                               " MiB, this one has " + std::to_string(file.size) + " bytes");
    case InputFileProblem::kUnreadable:
      throw std::runtime_error(shownPath + ": cannot read the OBJ file");
  }
  return meshTrianglesFromText(file.bytes, mesh, path);
}

TriangleSoup meshTrianglesFromText(const std::string& text, const SceneObject& mesh, const std::string& path) {
  const std::string shownPath = shownText(path, kShownPathBytes);
  const ObjCounts counts = checkObjLines(text, shownPath);
  const ObjPositions positions = readPositions(text, counts, shownPath);
  const std::vector<Triangle> triangles = FaceReader(positions, shownPath).read(text);
  TriangleSoup soup = soupOf(triangles, positions, mesh, shownPath);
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
