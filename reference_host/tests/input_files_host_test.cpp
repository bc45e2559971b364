// The host's input files (scenes, meshes, images) as hostile files can make them: only what is named,
// only regular files, no more than they may hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "reference_host/render/environment_image.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/mesh_shapes.h"
#include "reference_host/scene/obj_text.h"
#include "reference_host/scene/scene_json.h"
#include "reference_host/tests/host_test_support.h"

namespace {

SceneObject meshNamed(const std::string& file) {
  SceneObject mesh;
  mesh.shape = ShapeKind::kMesh;
  mesh.meshFile = file;
  return mesh;
}

// A "mtllib" line names a file the host never needs. Reading it would wait for ever on a named pipe,
// and fill memory from /dev/zero; the reader runs in a child with an alarm, so such a wait fails.
TEST(InputFiles, AMeshIsReadWithoutItsMaterialLibrary) {
  const TemporaryDirectory directory;
  ASSERT_EQ(mkfifo((directory.path() + "/pipe.mtl").c_str(), 0600), 0);
  directory.write("lamp.obj", "mtllib pipe.mtl\nmtllib /dev/zero\nusemtl brass\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  EXPECT_EXIT(
      {
        alarm(20);
        const TriangleSoup soup = meshTriangles(meshNamed("lamp.obj"), directory.path());
        std::exit(soup.indices.size() == 3 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// Files whose values the host cannot hold, each refused with a message that names the file.
TEST(InputFiles, ValuesBeyondWhatTheHostHoldsAreRefused) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case meshes[] = {
      // A normal beyond single precision is read as infinite, and would shade as NaN.
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1e39 0 0\nvn 0 0 1\nf 1//1 2//2 3//2\n",
       "m.obj: a normal is not a finite number"},
      // 0e1310 is read as 0 × 10^1310, not a number; in the second coordinate it used to pass the check.
      {"v 0 0e1310 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "m.obj: a vertex, scaled and moved, lies beyond ±1e12"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0e1310\nf 1 2 3\n", "m.obj: a vertex, scaled and moved, lies beyond ±1e12"},
  };
  for (const Case& c : meshes) {
    EXPECT_NE(messageOf([&] { meshTrianglesFromText(c.text, meshNamed("m.obj"), "m.obj"); }).find(c.message),
              std::string::npos)
        << c.text;
  }
  // Only PNG, JPEG and HDR files are read. A PNM file, for one, may give a height of 0, which the image
  // library read as an image of no texels; a JPEG file whose Huffman table lists more than 256 codes
  // made the library's own JPEG decoder write past the table.
  EXPECT_EQ(messageOf([] { EnvironmentImage::decode(std::string("P535\n\x01\x02\x03\x04", 9), "i.pgm"); }),
            "i.pgm: cannot read the image (not a PNG, JPEG, Radiance HDR, OpenEXR or PFM file)");
  const std::string tooManyCodes = KAVELMOR_FUZZ_CORPUS "/image_reader/regression-jpeg-huffman-table-too-long.jpg";
  const std::string jpegMessage = messageOf([&] { EnvironmentImage::load(tooManyCodes); });
  EXPECT_EQ(jpegMessage.rfind(tooManyCodes + ": cannot read the image (", 0), 0u) << jpegMessage;
  // A PNG chunk that claims more bytes than the file has made the library allocate room for them first,
  // 2 GiB for a file of 84 bytes; an empty data chunk cut short before its checksum reached the library,
  // which hands memcpy a null address for it.
  for (const char* name : {"regression-png-chunk-past-the-end.png", "regression-png-empty-data-chunk-cut-short.png"}) {
    const std::string pastTheEnd = std::string(KAVELMOR_FUZZ_CORPUS "/image_reader/") + name;
    EXPECT_EQ(messageOf([&] { EnvironmentImage::load(pastTheEnd); }),
              pastTheEnd + ": cannot read the image (a chunk runs past the end of the file)");
  }
  // An OpenEXR file whose table of chunks sends the library to the last position a 64-bit offset holds:
  // the stream's end check added the length to it, wrapped round, and read the byte before the data.
  const std::string offsetPastTheEnd = KAVELMOR_FUZZ_CORPUS "/image_reader/regression-exr-offset-past-the-end.exr";
  EXPECT_EQ(messageOf([&] { EnvironmentImage::load(offsetPastTheEnd); }),
            offsetPastTheEnd + ": cannot read the image (its data ends early)");
  // An HDR file whose data ends inside a run-length coded scanline kept the library's decoder reading
  // zero run lengths for ever; so did one whose header ends at a line that starts with a NUL byte.
  for (const char* name : {"regression-hdr-ends-inside-a-run.hdr", "regression-hdr-header-ends-at-a-nul-line.hdr"}) {
    const std::string cutShort = std::string(KAVELMOR_FUZZ_CORPUS "/image_reader/") + name;
    EXPECT_EQ(messageOf([&] { EnvironmentImage::load(cutShort); }),
              cutShort + ": cannot read the image (its data ends early)");
  }
}

// An index of a face, line or point element beyond int's range is refused with the line it is on; the
// OBJ library read it with atoi, so that 4294967299 named vertex 3, and 99999999999999999999 the last.
// An index within the range but beyond the file's vertices gets the message for that.
TEST(InputFiles, ElementIndexesBeyondTheIntRangeAreRefused) {
  const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";
  const std::string notAnIndex = "\", not a whole number from -2147483648 to 2147483647 other than 0";
  struct Case {
    std::string elements;
    std::string message;
  };
  const Case cases[] = {
      {"f 1 2 4294967299\n", "m.obj: line 5: a face names \"4294967299" + notAnIndex},
      {"f 1 2 -4294967299\n", "m.obj: line 5: a face names \"-4294967299" + notAnIndex},
      {"f 1 2 99999999999999999999\n", "m.obj: line 5: a face names \"99999999999999999999" + notAnIndex},
      {"f 1 2 2147483648\n", "m.obj: line 5: a face names \"2147483648" + notAnIndex},
      {"f 1 2 -2147483649\n", "m.obj: line 5: a face names \"-2147483649" + notAnIndex},
      {"f 1 2 0\n", "m.obj: line 5: a face names \"0" + notAnIndex},
      {"f 1/1 2/1 3/4294967297\n", "m.obj: line 5: a face names \"4294967297" + notAnIndex},
      {"f 1//1 2//1 3//4294967297\n", "m.obj: line 5: a face names \"4294967297" + notAnIndex},
      {"f 1 2 3\nl 1 4294967298\n", "m.obj: line 6: a line element names \"4294967298" + notAnIndex},
      {"f 1 2 3\np 4294967298\n", "m.obj: line 6: a point element names \"4294967298" + notAnIndex},
      // Lines end at "\n", "\r\n" or a lone "\r", as the library reads them.
      {"\r\n\rf 1 2 3\r\n\t f\t1 2 4294967299", "m.obj: line 8: a face names \"4294967299" + notAnIndex},
      // What the message repeats of the word is shown safely.
      {"f 1 2 3\x1b[2J\n", "m.obj: line 5: a face names \"3\\x1b[2J" + notAnIndex},
      {"f 1 2 " + std::string(1000000, '9') + "\n",
       "m.obj: line 5: a face names \"" + std::string(64, '9') + "…" + notAnIndex},
      // Within the range: the file's own vertices decide, whatever the face (a quad's or a long
      // polygon's too, which the OBJ library left out without a word).
      {"f 1 2 2147483647\n", "m.obj: line 5: a face names vertex 2147483647, the file has 4"},
      {"f 1 2 -2147483648\n", "m.obj: line 5: a face names a vertex before the first, the file has 4"},
      {"f 1 2 3 5\n", "m.obj: line 5: a face names vertex 5, the file has 4"},
      {"f 1 2 3 -5\n", "m.obj: line 5: a face names a vertex before the first, the file has 4"},
      {"f 1 2 3 4\nf 1 2 3 4 1 1 9\n", "m.obj: line 6: a face names vertex 9, the file has 4"},
      {"vn 0 0 1\nf 1//1 2//1 3//2\n", "m.obj: line 6: a face names normal 2, the file has 1"},
      // Such a normal dropped every normal of the mesh.
      {"vn 0 0 1\nf 1//1 2//-1 3//-2\n", "m.obj: line 6: a face names a normal before the first, the file has 1"},
      {"f 1 2 +3 -1\nf 0004 -2 1\n", "(accepted)"},
      // A later vertex may be named before its line; a negative index counts back from the face's line.
      {"f 1 2 5\nv 0 0 1\nf -1 -2 -3\n", "(accepted)"},
      // A corner of no known form, which the OBJ library refused (or, for "l 1/ 2", misread).
      {"f 1/ 2/ 3/\n", "m.obj: line 5: a face has the corner \"1/\", which is none of v, v/t, v/t/n and v//n"},
      {"f 1/1/1/1 2 3\n", "m.obj: line 5: a face has the corner \"1/1/1/1\", which is none of v, v/t, v/t/n and v//n"},
      {"f /1 2 3\n", "m.obj: line 5: a face has the corner \"/1\", which is none of v, v/t, v/t/n and v//n"},
      {"f 1// 2 3\n", "m.obj: line 5: a face has the corner \"1//\", which is none of v, v/t, v/t/n and v//n"},
      {"f 1 2 3\nl 1/ 2\n",
       "m.obj: line 6: a line element has the corner \"1/\", which is none of v, v/t, v/t/n and v//n"},
      {"f 1 2 3\np 1/\n",
       "m.obj: line 6: a point element has the corner \"1/\", which is none of v, v/t, v/t/n and v//n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageOf([&] { meshTrianglesFromText(vertices + c.elements, meshNamed("m.obj"), "m.obj"); }), c.message)
        << c.elements.substr(0, 100);
  }
}

// A coordinate the OBJ reader cannot read it would take as 0, a missing one likewise, and a face of
// fewer than three corners it would leave out: each is refused with its line.
TEST(InputFiles, VerticesAndNormalsNeedThreeNumbersAndFacesThreeCorners) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"v 0 0 0\nv 1 x 0\nv 0 1 0\nf 1 2 3\n", "m.obj: line 2: a vertex has \"x\", not a number"},
      {"v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n", "m.obj: line 2: a vertex needs three numbers"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1e\nf 1//1 2//1 3//1\n", "m.obj: line 4: a normal has \"1e\", not a number"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 1\nf 1//1 2//1 3//1\n", "m.obj: line 4: a normal needs three numbers"},
      {"v 0 0 0\nv 1 0 nan\nv 0 1 0\nf 1 2 3\n", "m.obj: line 2: a vertex has \"nan\", not a number"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2\n", "m.obj: line 5: a face needs three corners"},
      // The OBJ library holds a vertex or normal line whole: a long one is refused.
      {"v 0 0 0" + std::string(kLongestObjVertexLine - 7, ' ') + "\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "(accepted)"},
      {"v 0 0 0\nv 1 0 0" + std::string(kLongestObjVertexLine - 6, ' ') + "\nv 0 1 0\nf 1 2 3\n",
       "m.obj: line 2: a vertex line is longer than 4096 bytes"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1" + std::string(kLongestObjVertexLine, '0') + "\nf 1//1 2//1 3//1\n",
       "m.obj: line 4: a normal line is longer than 4096 bytes"},
      // What the reader reads as numbers, and more words than three (a weight, a colour), pass.
      {"v -0 +1. .5e-1 1\nv 1E+2 0 0 0.5 0.5 0.5\nv 0 1 0\nf 1 2 3\n", "(accepted)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageOf([&] { meshTrianglesFromText(c.text, meshNamed("m.obj"), "m.obj"); }), c.message) << c.text;
  }
}

// A face of more than four corners is cut into a fan from its first corner, one triangle per corner
// beyond the second, in time that grows with its corners alone; triangles that name a vertex twice
// cover nothing and are left out, as are triangles that repeat another's corners.
TEST(InputFiles, LargePolygonsAreCutIntoFans) {
  std::string circle;
  constexpr int kCorners = 20000;
  for (int i = 0; i < kCorners; ++i) {
    const double angle = 2.0 * 3.141592653589793 * i / kCorners;
    circle += "v " + std::to_string(std::cos(angle)) + " 0 " + std::to_string(std::sin(angle)) + "\n";
  }
  circle += "f";
  for (int i = kCorners; i >= 1; --i) circle += " " + std::to_string(i);
  const TriangleSoup soup = meshTrianglesFromText(circle + "\n", meshNamed("c.obj"), "c.obj");
  EXPECT_EQ(soup.indices.size(), 3u * (kCorners - 2));
  double area = 0.0;  // the fan covers the polygon, and once only
  for (std::size_t t = 0; t < soup.indices.size(); t += 3) {
    const Vec3& a = soup.vertices[soup.indices[t]];
    area += 0.5 * length(cross(soup.vertices[soup.indices[t + 1]] - a, soup.vertices[soup.indices[t + 2]] - a));
  }
  EXPECT_NEAR(area, 0.5 * kCorners * std::sin(2.0 * 3.141592653589793 / kCorners), 1e-4);
  const TriangleSoup repeated =
      meshTrianglesFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 1 2 3\n", meshNamed("r.obj"), "r.obj");
  // (1 2 3) once: (1 3 1) and (1 1 2) name a vertex twice, and the second (1 2 3) repeats the first.
  EXPECT_EQ(repeated.indices, (std::vector<unsigned>{0, 1, 2}));
  // Triangles that repeat others' corners in any order are kept once, the first of each, in file order.
  const TriangleSoup copies = meshTrianglesFromText(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 4 2 3\nf 1 2 3\nf 3 2 1\nf 2 3 4\n", meshNamed("c.obj"), "c.obj");
  EXPECT_EQ(copies.indices, (std::vector<unsigned>{0, 1, 2, 3, 1, 2}));
}

// Faces become triangles in the order of the file: a quad cut along its shorter diagonal (in a tie,
// from the second corner to the fourth) as the OBJ library cuts it, negative indices counted back from
// the face's line. Each corner is one vertex of the soup, numbered in the order of its first use: a
// vertex with its normal where every corner has one, else the vertex alone, when two triangles that
// differ only in their normals are one.
TEST(InputFiles, FacesBecomeTrianglesInTheOrderOfTheFile) {
  struct Case {
    std::string text;
    std::vector<unsigned> indices;
    std::size_t normals;
  };
  const Case cases[] = {
      {"v 0 0 0\nv 3 0 0\nv 4 1 0\nv 1 1 0\nf 1 2 3 4\n", {0, 1, 2, 1, 3, 2}, 0},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv -3 1 0\nf 1 2 3 4\n", {0, 1, 2, 0, 2, 3}, 0},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", {0, 1, 2, 1, 3, 2}, 0},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf -4 -3 -2\nf -1 -3 -2\n", {0, 1, 2, 3, 1, 2}, 0},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\nvn 0 0 -1\nf 1//1 2//1 3//1\nf 1//2 2//2 3//2\n",
       {0, 1, 2, 3, 4, 5},
       6},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\nvn 0 0 -1\nf 1//1 2//1 3//1\nf 1//2 2//2 3//2\nf 1 2 4\n",
       {0, 1, 2, 0, 1, 3},
       0},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 0 -1\nf 1//1 2//1 3\nf 1//2 2//2 3//2\n", {0, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    const TriangleSoup soup = meshTrianglesFromText(c.text, meshNamed("m.obj"), "m.obj");
    EXPECT_EQ(soup.indices, c.indices) << c.text;
    EXPECT_EQ(soup.vertexNormals.size(), c.normals) << c.text;
  }
}

// An OBJ file is read up to 64 MiB, and the distinct triangles it gives up to a million (a copy of
// one, whose corners it repeats in any order, does not count, so a file of copies is read); past
// either limit it is refused, the triangle with its line.
TEST(InputFiles, MeshesAreReadUpToTheirLimits) {
  const TemporaryDirectory directory;
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n#";  // and a comment to the largest size
  const std::string largest = directory.write("m.obj", triangle + std::string(kLargestObjFile - triangle.size(), ' '));
  EXPECT_EQ(meshTriangles(meshNamed("m.obj"), directory.path()).indices.size(), 3u);
  std::ofstream(largest, std::ios::app) << ' ';
  EXPECT_EQ(messageOf([&] { meshTriangles(meshNamed("m.obj"), directory.path()); }),
            largest + ": an OBJ file has at most 64 MiB, this one has 67108865 bytes");

  // A thousand fans, from each of the vertices 1 to 1000 around the ring of vertices 1001 to 2001:
  // (a, i, i + 1) for each first vertex a and ring vertex i, a million triangles, the last two of
  // them written as a quad. The copies of a quad and of a triangle do not count.
  ASSERT_EQ(kMostObjTriangles, 1000u * 1000u);
  std::string fans;
  for (int v = 0; v < 2001; ++v) fans += "v 0 0 0\n";
  std::string ring;
  for (int i = 1001; i <= 1999; ++i) ring += " " + std::to_string(i);
  for (int a = 1; a <= 1000; ++a) fans += "f " + std::to_string(a) + ring + (a < 1000 ? " 2000 2001\n" : "\n");
  fans += "f 1000 1999 2000 2001\nf 1000 1999 2000 2001\nf 1002 1001 1\n";
  EXPECT_EQ(meshTrianglesFromText(fans, meshNamed("m.obj"), "m.obj").indices.size(), 3 * kMostObjTriangles);
  EXPECT_EQ(messageOf([&] { meshTrianglesFromText(fans + "f 1 2 3\n", meshNamed("m.obj"), "m.obj"); }),
            "m.obj: line 3005: more than the 1000000 triangles the host reads from an OBJ file (copies of one count "
            "once)");
}

// A file name, which may come from a scene file, is shown safe to print on a terminal: control
// characters and bytes that are not UTF-8 as \xNN.
TEST(InputFiles, FileNamesAreShownSafely) {
  const TemporaryDirectory directory;
  struct Case {
    std::function<void()> read;
    std::string message;
  };
  const Case cases[] = {
      {[&] { loadSceneFile(directory.path() + "/\x1b[2J.json"); },
       directory.path() + "/\\x1b[2J.json: cannot open the scene file"},
      {[&] { meshTriangles(meshNamed("\x1b[2J.obj"), directory.path()); },
       directory.path() + "/\\x1b[2J.obj: no such OBJ file"},
      {[] { meshTrianglesFromText("v 0 0 0\n", meshNamed("m.obj"), "m\x9b.obj"); },
       "m\\x9b.obj: the OBJ file holds no faces"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf(c.read), c.message);
}

// Named pipes are refused as they are opened, never waited on.
TEST(InputFiles, NamedPipesAreRefusedWithoutWaiting) {
  const TemporaryDirectory directory;
  const std::string pipe = directory.path() + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        alarm(20);
        const bool scene = messageOf([&] { loadSceneFile(pipe); }) == pipe + ": not a scene file (not a regular file)";
        const bool image =
            messageOf([&] { EnvironmentImage::load(pipe); }) == pipe + ": cannot read the image (not a regular file)";
        const bool mesh = messageOf([&] { meshTriangles(meshNamed("pipe"), directory.path()); }) ==
                          pipe + ": not an OBJ file (not a regular file)";
        std::exit(scene && image && mesh ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
