#include "reference_host/scene/obj_faces.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>

#include "reference_host/scene/mesh_shapes.h"

namespace {

std::uint64_t keyOf(const ObjCorner& corner) {
  return std::uint64_t{static_cast<std::uint32_t>(corner.vertex)} << 32 | static_cast<std::uint32_t>(corner.normal);
}

// The faces in the order of the file, each distinct one once, as they are read: a file of copies of
// one takes no more memory than the one. Ordered sets, whose time stays logarithmic whatever the
// file holds, where a hash table's can be made to collide.
class DistinctFaces {
 public:
  explicit DistinctFaces(const std::string& shownPath) : shownPath_(shownPath) {}

  void addTriangle(const ObjCorner& a, const ObjCorner& b, const ObjCorner& c, const ObjLine& line) {
    std::array<std::uint64_t, 3> key{keyOf(a), keyOf(b), keyOf(c)};
    std::sort(key.begin(), key.end());
    if (triangleKeys_.insert(key).second) add(ObjFace{{a, b, c, ObjCorner{}}, false}, 1, line);
  }
  void addQuad(const std::array<ObjCorner, 4>& corners, const ObjLine& line) {
    const std::array<std::uint64_t, 4> key{keyOf(corners[0]), keyOf(corners[1]), keyOf(corners[2]), keyOf(corners[3])};
    if (quadKeys_.insert(key).second) add(ObjFace{corners, true}, 2, line);
  }
  std::vector<ObjFace> take() { return std::move(faces_); }

 private:
  void add(const ObjFace& face, std::size_t triangles, const ObjLine& line) {
    triangles_ += triangles;
    if (triangles_ > kMostObjTriangles) {
      throw std::runtime_error(shownPath_ + ": line " + std::to_string(line.number) + ": more than the " +
                               std::to_string(kMostObjTriangles) +
                               " triangles the host reads from an OBJ file (copies of one count once)");
    }
    faces_.push_back(face);
  }

  const std::string& shownPath_;
  std::set<std::array<std::uint64_t, 3>> triangleKeys_;
  std::set<std::array<std::uint64_t, 4>> quadKeys_;
  std::vector<ObjFace> faces_;
  std::size_t triangles_ = 0;
};

// Reads the face lines, each corner as it comes: a face of millions of corners takes time in their
// number and memory for none of them.
class FaceReader {
 public:
  FaceReader(const ObjCounts& counts, const std::string& shownPath)
      : counts_(counts), shownPath_(shownPath), faces_(shownPath) {}

  std::vector<ObjFace> read(const std::string& text) {
    forEachObjLine(text, [&](const ObjLine& line) {
      if (line.keyword == "v") ++soFar_.vertices;
      if (line.keyword == "vn") ++soFar_.normals;
      if (line.keyword == "f") readFace(line);
    });
    return faces_.take();
  }

 private:
  void readFace(const ObjLine& line) {
    std::array<ObjCorner, 4> first;
    ObjCorner previous;
    std::size_t count = 0;
    ObjWords words(line.rest);
    while (const std::optional<std::string_view> word = words.next()) {
      const ObjCorner corner = cornerOf(*word, line);
      if (count < first.size()) {
        first[count] = corner;
      } else {
        if (count == first.size()) {
          addFanTriangle(first[0], first[1], first[2], line);
          addFanTriangle(first[0], first[2], first[3], line);
        }
        addFanTriangle(first[0], previous, corner, line);
      }
      previous = corner;
      ++count;
    }
    if (count == 3) faces_.addTriangle(first[0], first[1], first[2], line);
    if (count == 4) faces_.addQuad(first, line);
  }

  void addFanTriangle(const ObjCorner& a, const ObjCorner& b, const ObjCorner& c, const ObjLine& line) {
    if (a.vertex != b.vertex && b.vertex != c.vertex && a.vertex != c.vertex) faces_.addTriangle(a, b, c, line);
  }

  // A corner's vertex and normal as indices into the file's lists: a negative index counts back from
  // the latest one before the face; a positive one may name one that comes later in the file.
  ObjCorner cornerOf(std::string_view word, const ObjLine& line) const {
    const ObjCornerParts parts = *objCornerParts(word);  // checked with every line
    ObjCorner corner;
    corner.vertex = resolved(parts.vertex, soFar_.vertices, counts_.vertices, "vertex", line);
    if (!parts.normal.empty()) corner.normal = resolved(parts.normal, soFar_.normals, counts_.normals, "normal", line);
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

  const ObjCounts& counts_;
  const std::string& shownPath_;
  ObjCounts soFar_;
  DistinctFaces faces_;
};

}  // namespace

std::vector<ObjFace> readObjFaces(const std::string& text, const ObjCounts& counts, const std::string& shownPath) {
  return FaceReader(counts, shownPath).read(text);
}
