// OBJ meshes as triangle soups, read in passes over the file's text: every line checked
// (obj_text.h); the faces read as triangles and quads, each distinct one once (obj_faces.h); the
// vertices and normals the faces name read by the OBJ library from their lines alone; the quads cut;
// and the soup made of the corners the triangles use. Besides the text, memory goes to the distinct
// faces and to the corners they name, never to copies of a face, a long face's corners or a vertex
// that no face names.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <istream>
#include <numeric>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/input_file.h"
#include "reference_host/scene/mesh_shapes.h"
#include "reference_host/scene/message_text.h"
#include "reference_host/scene/obj_faces.h"
#include "reference_host/scene/obj_text.h"

namespace {

// A vertex or a normal as the OBJ library reads it, in single precision.
using ObjPosition = std::array<tinyobj::real_t, 3>;
using ObjTriangle = std::array<ObjCorner, 3>;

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

// The vertices and normals that the faces name (the normals only where every corner has one), read by
// the OBJ library from the file's vertex and normal lines, and looked up by their index in the file.
class NamedPositions {
 public:
  NamedPositions(const std::vector<ObjFace>& faces, bool withNormals) {
    for (const ObjFace& face : faces) {
      for (std::size_t i = 0; i < (face.quad ? 4 : 3); ++i) {
        vertices_.indices.push_back(static_cast<std::uint32_t>(face.corners[i].vertex));
        if (withNormals) normals_.indices.push_back(static_cast<std::uint32_t>(face.corners[i].normal));
      }
    }
    vertices_.sortIndices();
    normals_.sortIndices();
  }

  void read(const std::string& text, const ObjCounts& counts, const std::string& shownPath) {
    tinyobj::callback_t callback;
    callback.vertex_cb = [](void* named, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
      static_cast<NamedPositions*>(named)->vertices_.offer({x, y, z});
    };
    callback.normal_cb = [](void* named, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z) {
      static_cast<NamedPositions*>(named)->normals_.offer({x, y, z});
    };
    VertexAndNormalLines lines(text);
    std::istream stream(&lines);
    std::string warning, error;
    // No material reader: a "mtllib" line never reaches the library, and could not be followed.
    if (!tinyobj::LoadObjWithCallback(stream, callback, this, nullptr, &warning, &error) ||
        !vertices_.complete(counts.vertices) || !normals_.complete(counts.normals)) {
      throw std::runtime_error(shownPath + ": cannot read the OBJ file" + (error.empty() ? "" : ": " + error));
    }
  }

  const ObjPosition& vertex(int index) const { return vertices_.at(index); }
  const ObjPosition& normal(int index) const { return normals_.at(index); }

 private:
  // The positions of one list that are named, in the order of the file.
  struct Named {
    std::vector<std::uint32_t> indices;  // sorted, each once
    std::vector<ObjPosition> positions;  // of each of them, once read
    std::size_t offered = 0;

    void sortIndices() {
      std::sort(indices.begin(), indices.end());
      indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
      indices.shrink_to_fit();
      positions.reserve(indices.size());
    }
    void offer(const ObjPosition& position) {
      if (positions.size() < indices.size() && indices[positions.size()] == offered) positions.push_back(position);
      ++offered;
    }
    bool complete(std::size_t inFile) const { return offered == inFile && positions.size() == indices.size(); }
    const ObjPosition& at(int index) const {
      return positions[static_cast<std::size_t>(
          std::lower_bound(indices.begin(), indices.end(), static_cast<std::uint32_t>(index)) - indices.begin())];
    }
  };

  Named vertices_, normals_;
};

// The faces as triangles: a quad cut along the shorter diagonal, computed in single precision as the
// OBJ library does (in a tie, from the second corner to the fourth).
std::vector<ObjTriangle> triangulated(const std::vector<ObjFace>& faces, const NamedPositions& positions) {
  const auto squaredDistance = [&](const ObjCorner& a, const ObjCorner& b) {
    const ObjPosition& p = positions.vertex(a.vertex);
    const ObjPosition& q = positions.vertex(b.vertex);
    const tinyobj::real_t x = q[0] - p[0], y = q[1] - p[1], z = q[2] - p[2];
    return x * x + y * y + z * z;
  };
  std::vector<ObjTriangle> triangles;
  triangles.reserve(faces.size());
  for (const ObjFace& face : faces) {
    const std::array<ObjCorner, 4>& c = face.corners;
    if (!face.quad) {
      triangles.push_back({c[0], c[1], c[2]});
    } else if (squaredDistance(c[0], c[2]) < squaredDistance(c[1], c[3])) {
      triangles.push_back({c[0], c[1], c[2]});
      triangles.push_back({c[0], c[2], c[3]});
    } else {
      triangles.push_back({c[0], c[1], c[3]});
      triangles.push_back({c[1], c[2], c[3]});
    }
  }
  return triangles;
}

// Each corner of the triangles (a vertex with its normal, when every corner has one) becomes one vertex
// of the soup, shared by every triangle that uses it, numbered in the order of its first use. The
// corners are sorted, not hashed: a hash table's time can be made to grow with the square of its
// entries by a file that makes them collide.
TriangleSoup soupOf(const std::vector<ObjTriangle>& triangles, const NamedPositions& positions, bool allNormals,
                    const SceneObject& mesh, const std::string& shownPath) {
  struct Use {
    std::uint64_t corner;
    std::uint32_t at;  // its place in the triangles, three a triangle
  };
  std::vector<Use> uses;
  uses.reserve(3 * triangles.size());
  for (const ObjTriangle& t : triangles) {
    for (const ObjCorner& c : t) {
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
    const ObjCorner& c = triangles[firstUse[corner] / 3][firstUse[corner] % 3];
    const ObjPosition& v = positions.vertex(c.vertex);
    soup.vertices.push_back(mesh.translate + mesh.scale * Vec3{v[0], v[1], v[2]});
    if (allNormals) {
      const ObjPosition& n = positions.normal(c.normal);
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

// The faces are distinct as the file wrote their corners, but a quad's triangles may repeat another
// triangle, and where not every corner has a normal the normals are dropped, so that two triangles
// that differ only in theirs become copies: each is kept once, the first of its copies, in the order
// of the file.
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
  const std::vector<ObjFace> faces = readObjFaces(text, counts, shownPath);
  // The normals are the mesh's where every corner has one; elsewhere none is used.
  const bool allNormals = counts.normals > 0 && std::all_of(faces.begin(), faces.end(), [](const ObjFace& face) {
                            return std::all_of(face.corners.begin(), face.corners.begin() + (face.quad ? 4 : 3),
                                               [](const ObjCorner& corner) { return corner.normal >= 0; });
                          });
  NamedPositions positions(faces, allNormals);
  positions.read(text, counts, shownPath);
  TriangleSoup soup = soupOf(triangulated(faces, positions), positions, allNormals, mesh, shownPath);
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
