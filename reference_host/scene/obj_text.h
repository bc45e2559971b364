// The lines and words of an OBJ file as the OBJ library splits them, and the check of every line the
// host reads, so that nothing the file does not hold is filled in: a number that does not read, an
// element index beyond int's range, a corner of no known form, a face of fewer than three corners.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest vertex or normal line the host reads: the OBJ library holds each such line whole.
inline constexpr std::size_t kLongestObjVertexLine = 4096;

// One line of an OBJ file (split at "\n", "\r\n" or a lone "\r", and ending at a NUL byte if it holds
// one): its keyword (empty on a blank line) and the text after it.
struct ObjLine {
  std::size_t number = 0;
  std::size_t start = 0, end = 0;  // in the text, without the line break
  std::size_t next = 0;            // where the next line starts
  std::string_view keyword, rest;
};

// The line that starts at `start`, whose number is `number`.
ObjLine objLineAt(const std::string& text, std::size_t start, std::size_t number);

template <typename Visit>
void forEachObjLine(const std::string& text, Visit visit) {
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const ObjLine line = objLineAt(text, start, ++number);
    if (!line.keyword.empty()) visit(line);
    start = line.next;
  }
}

// The words of a line after its keyword, split at spaces and tabs, one at a time: a face may have
// millions, which a list of them would hold over again.
class ObjWords {
 public:
  explicit ObjWords(std::string_view rest) : rest_(rest) {}
  // The next word, or nothing at the end of the line.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
};

// A whole number within int's range other than 0, signed or not (a negative index counts back from
// the latest vertex), or nothing for any other word.
std::optional<int> objElementIndex(std::string_view word);

// The parts of a corner of a face, line or point element: "v", "v/t", "v/t/n" or "v//n".
struct ObjCornerParts {
  std::string_view vertex, texture, normal;  // empty where the corner has none
};
std::optional<ObjCornerParts> objCornerParts(std::string_view word);

// How many vertices and normals the file gives.
struct ObjCounts {
  std::size_t vertices = 0, normals = 0;
};

// Checks every line the host reads, and throws std::runtime_error naming `shownPath` and the line for
// the first that is wrong:
// - a vertex ("v") or normal ("vn") needs three numbers first, as the OBJ library reads them (it would
//   take anything else as 0), on a line of at most kLongestObjVertexLine bytes;
// - each corner of a face ("f"), line ("l") or point ("p") element is one of the forms above, each of
//   its parts an element index; a face has three corners or more (the library would leave it out).
ObjCounts checkObjLines(const std::string& text, const std::string& shownPath);
