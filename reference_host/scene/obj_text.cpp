/*
 * Splits OBJ text into lines and words the way the OBJ library does, and checks the vertex,
 * normal, face, line and point lines, throwing std::runtime_error at the first bad one.
 * checkObjLines walks the lines through forEachObjLine, which calls objLineAt to find each line's
 * keyword and the text after it. Vertex and normal lines go to checkCoordinates and element lines
 * to checkCorners. Both step through words with ObjWords and judge each word with isObjNumber,
 * objElementIndex or objCornerParts. The vertex and normal counts are returned to the caller.
 */
#include "reference_host/scene/obj_text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "reference_host/scene/message_text.h"

namespace {

// Whether `word` is a number as the OBJ library reads one: an optional sign, digits with an optional
// point (at least one digit), and an optional exponent. The library takes anything else as 0.
bool isObjNumber(std::string_view word) {
  // A leading sign is skipped first. Then digits on both sides of an optional point are counted
  // together: "5.", ".5" and "-1.5e3" pass, while "-" and "." have no digits and fail.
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
    // An 'e' with no digits after it, as in "1e" or "1e+", is not a number.
    if (at == exponentStart) return false;
  }
  // Any byte left over, as in "1x" or "1,2", makes the word not a number.
  return at == word.size();
}

[[noreturn]] void refuse(const std::string& shownPath, const ObjLine& line, const std::string& message) {
  throw std::runtime_error(shownPath + ": line " + std::to_string(line.number) + ": " + message);
}

// A vertex or normal line: three numbers first, on a line the library can hold.
void checkCoordinates(const ObjLine& line, const std::string& what, const std::string& shownPath) {
  // The length runs from the line's start to its end, so it includes the keyword and leading
  // blanks but not the line break.
  if (line.end - line.start > kLongestObjVertexLine) {
    refuse(shownPath, line, what + " line is longer than " + std::to_string(kLongestObjVertexLine) + " bytes");
  }
  ObjWords words(line.rest);
  std::array<std::string_view, 3> numbers;
  // All three words are taken before any is judged, so a line that is short of words reports
  // "needs three numbers" first. Words after the third are never looked at.
  for (std::string_view& number : numbers) {
    const std::optional<std::string_view> word = words.next();
    if (!word) refuse(shownPath, line, what + " needs three numbers");
    number = *word;
  }
  for (const std::string_view number : numbers) {
    if (!isObjNumber(number)) refuse(shownPath, line, what + " has \"" + shownText(number) + "\", not a number");
  }
}

// Each corner of a face, line or point element: every part an element index (atoi would turn one
// beyond int's range into another: "f 1 2 4294967299" would name vertex 3), the whole of a known form.
// Returns how many corners the element has.
std::size_t checkCorners(const ObjLine& line, const std::string& element, const std::string& shownPath) {
  std::size_t corners = 0;
  ObjWords words(line.rest);
  while (const std::optional<std::string_view> word = words.next()) {
    ++corners;
    // Traced on "1//3": the parts are "1", "" and "3", and the loop stops once at passes the
    // word's size. The bound is `<=` so that the part after a trailing slash is visited too, even
    // though it is empty.
    for (std::size_t at = 0; at <= word->size();) {
      const std::size_t partEnd = std::min(word->find('/', at), word->size());
      const std::string_view part = word->substr(at, partEnd - at);
      // Empty parts are skipped here. Whether an empty part is allowed in that position is decided
      // by objCornerParts below.
      if (!part.empty() && !objElementIndex(part)) {
        refuse(shownPath, line,
               element + " names \"" + shownText(part) +
                   "\", not a whole number from -2147483648 to 2147483647 other than 0");
      }
      at = partEnd + 1;
    }
    // The indexes are checked before the form. So "1/x" fails on its index, and "1/2/3/4", whose
    // parts are all indexes, fails on its form.
    if (!objCornerParts(*word)) {
      refuse(shownPath, line,
             element + " has the corner \"" + shownText(*word) + "\", which is none of v, v/t, v/t/n and v//n");
    }
  }
  // A line with no words gives 0. Only faces are held to a minimum by the caller.
  return corners;
}

}  // namespace

ObjLine objLineAt(const std::string& text, std::size_t start, std::size_t number) {
  ObjLine line;
  line.number = number;
  line.start = start;
  // With no line break after start, the line runs to the end of the text.
  line.end = std::min(text.find_first_of("\r\n", start), text.size());
  // "\r\n" is skipped as one two-byte break, and a lone "\r" or "\n" as one byte. At the end of
  // the text, next stays at its size.
  line.next = std::min(line.end + (text.compare(line.end, 2, "\r\n") == 0 ? 2 : 1), text.size());
  std::string_view content(text.data() + start, line.end - start);
  // The content stops at the first NUL, or takes the whole line when there is none.
  content = content.substr(0, content.find('\0'));
  const std::size_t keyword = content.find_first_not_of(" \t");
  // A blank line, or one of only spaces and tabs, keeps an empty keyword, which forEachObjLine
  // skips.
  if (keyword == std::string_view::npos) return line;
  const std::size_t keywordEnd = std::min(content.find_first_of(" \t", keyword), content.size());
  line.keyword = content.substr(keyword, keywordEnd - keyword);
  line.rest = content.substr(keywordEnd);
  return line;
}

std::optional<std::string_view> ObjWords::next() {
  // Each call drops the returned word from rest_. The words are views into the caller's text, so
  // that text must outlive them.
  const std::size_t start = rest_.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = std::min(rest_.find_first_of(" \t", start), rest_.size());
  const std::string_view word = rest_.substr(start, end - start);
  rest_ = rest_.substr(end);
  return word;
}

std::optional<int> objElementIndex(std::string_view word) {
  const bool negative = !word.empty() && word[0] == '-';
  const std::size_t digits = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
  // An empty word, or a sign alone, is not an index.
  if (digits == word.size()) return std::nullopt;
  // The limit is 2147483648 for a negative word and 2147483647 otherwise. The value is checked
  // after each digit, so it never goes past ten times the limit plus 9 and cannot overflow long
  // long. For example, "4294967299" fails at its tenth digit.
  const long long most = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                  : static_cast<long long>(std::numeric_limits<int>::max());
  long long value = 0;
  for (std::size_t i = digits; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return std::nullopt;
    value = 10 * value + (word[i] - '0');
    if (value > most) return std::nullopt;
  }
  // "0", "-0" and "000" all give nothing.
  if (value == 0) return std::nullopt;
  return static_cast<int>(negative ? -value : value);
}

std::optional<ObjCornerParts> objCornerParts(std::string_view word) {
  ObjCornerParts corner;
  const std::size_t first = word.find('/');
  corner.vertex = word.substr(0, first);
  if (corner.vertex.empty()) return std::nullopt;
  if (first == std::string_view::npos) return corner;
  const std::size_t second = word.find('/', first + 1);
  // When there is no second slash, second − first − 1 wraps to a huge count, which substr clamps
  // to the rest of the word.
  corner.texture = word.substr(first + 1, second - first - 1);
  if (second == std::string_view::npos) {
    if (corner.texture.empty()) return std::nullopt;  // "v/"
    return corner;
  }
  corner.normal = word.substr(second + 1);
  // "1/2/" has an empty normal, and "1/2/3/4" leaves a slash in it, so neither has a known form.
  // "1//3" passes with an empty texture.
  if (corner.normal.empty() || corner.normal.find('/') != std::string_view::npos) return std::nullopt;
  return corner;
}

ObjCounts checkObjLines(const std::string& text, const std::string& shownPath) {
  ObjCounts counts;
  forEachObjLine(text, [&](const ObjLine& line) {
    // Keywords match exactly and are case-sensitive. Any other keyword is left unchecked.
    const bool vertex = line.keyword == "v", normal = line.keyword == "vn";
    const bool face = line.keyword == "f", element = face || line.keyword == "l" || line.keyword == "p";
    if (!vertex && !normal && !element) return;
    if (vertex || normal) {
      checkCoordinates(line, vertex ? "a vertex" : "a normal", shownPath);
      ++(vertex ? counts.vertices : counts.normals);
      return;
    }
    const std::size_t corners = checkCorners(line,
                                             face                  ? "a face"
                                             : line.keyword == "l" ? "a line element"
                                                                   : "a point element",
                                             shownPath);
    // Line and point elements may have any number of corners, even none.
    if (face && corners < 3) refuse(shownPath, line, "a face needs three corners");
  });
  return counts;
}
