// The faces of an OBJ file as triangles and quads, in the order of the file, each distinct one once.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "reference_host/scene/obj_text.h"

// A corner of a face: indices into the file's vertices and normals (-1 for none).
struct ObjCorner {
  int vertex = 0;
  int normal = -1;
};

// A triangle, or a quad (four corners) not yet cut: where it is cut depends on where its corners lie.
struct ObjFace {
  std::array<ObjCorner, 4> corners;
  bool quad = false;
};

// The faces of an OBJ text whose lines checkObjLines has checked (and counted) without complaint:
// three corners as they stand, four as a quad, more cut into a fan from the first corner (what a
// convex polygon, as OBJ writers write them, needs), leaving out the fan's triangles that name a
// vertex twice, which cover nothing. A face that repeats another's corners (a triangle's in any order,
// a quad's in the same) covers the same points, and every ray that met one would test all the copies:
// each is kept once, the first. Throws std::runtime_error naming `shownPath` and the line for a corner
// that names a vertex or normal the file does not have, and for more than kMostObjTriangles triangles
// (a quad counts two).
std::vector<ObjFace> readObjFaces(const std::string& text, const ObjCounts& counts, const std::string& shownPath);
