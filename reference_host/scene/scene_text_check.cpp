#include "reference_host/scene/scene_text_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "reference_host/scene/message_text.h"
#include "reference_host/scene/scene_json.h"

using nlohmann::json;

namespace {

bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// nlohmann::json's reader keeps every byte from the start of the latest text or number to where it
// reads, blanks and punctuation included (and a text's bytes twice over), so that a file of one long
// text, or of blanks and brackets alone, takes several times its size before anything can be refused.
// This pass finds each such stretch as the reader will (a number starts at a "-" or digit that does
// not continue one) and refuses one longer than kLongestSceneStretch, at the place it starts.
void checkStretches(const std::string& text, const std::string& source) {
  std::size_t start = 0;
  bool inNumber = false;
  const std::string longest = std::to_string(kLongestSceneStretch);
  const auto refuseFrom = [&](const std::string& what) {
    throw SceneError(source + ": " + lineAndColumn(text, start) + ": " + what +
                     ", the most the host reads in one piece");
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '"') {
      start = at;
      inNumber = false;
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;  // the escaped byte cannot end the text
      }
      if (std::min(at, text.size()) - start >= kLongestSceneStretch)
        refuseFrom("a text in double quotes longer than " + longest + " bytes");
      continue;
    }
    const bool startsNumber = !inNumber && (text[at] == '-' || (text[at] >= '0' && text[at] <= '9'));
    if (startsNumber) start = at;
    inNumber = isNumberCharacter(text[at]) && (inNumber || startsNumber);
    if (at - start >= kLongestSceneStretch) {
      refuseFrom(inNumber ? "a number longer than " + longest + " bytes"
                          : "more than " + longest + " bytes from here without another text or number starting");
    }
  }
}

// A SAX handler that sees each event of the text once. JSON lets a repeated key silently replace the
// earlier one; in a scene file that would lose a surface or an image without a word, so it is refused,
// saying in which object. Absurdly deep nesting, and more values or bytes of text than the budgets
// allow, are refused before the document takes memory for them. Only the keys of the objects still
// open are kept, so the pass's time and memory grow with the text alone.
class StructureCheck {
 public:
  // A scene is a few levels deep; a file nested deeper than this is refused.
  static constexpr std::size_t kDeepestNesting = 100;

  explicit StructureCheck(const std::string& source) : source_(source) {}

  bool null() { return scalar(); }
  bool boolean(bool /*value*/) { return scalar(); }
  bool number_integer(json::number_integer_t /*value*/) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return scalar(); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) { return scalar(); }
  bool string(json::string_t& value) {
    countText(value.size());
    return scalar();
  }
  bool binary(json::binary_t& /*value*/) { return scalar(); }
  bool start_object(std::size_t /*elements*/) { return open(true); }
  bool start_array(std::size_t /*elements*/) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& key) {
    Level& level = open_.back();
    level.key = key;
    if (!level.keys.insert(key).second) {
      throw SceneError(source_ + ": " + pathOf(open_.size() - 1) + ": the key \"" + shownText(key) +
                       "\" appears twice");
    }
    countText(key.size());
    countValue();
    return true;
  }
  // A syntax error, or a number the parser cannot hold, leaves as the parser's own exception.
  template <typename Exception>
  bool parse_error(std::size_t /*byte*/, const std::string& /*token*/, const Exception& error) {
    throw error;
  }

 private:
  struct Level {
    bool isObject;
    std::set<std::string> keys;
    std::string key;    // the object's current key
    std::size_t index;  // the array's current element
  };

  bool open(bool isObject) {
    countValue();
    if (open_.size() >= kDeepestNesting) {
      throw SceneError(source_ + ": " + pathOf(open_.size() - 1) + ": objects and arrays nested more than " +
                       std::to_string(kDeepestNesting) + " deep");
    }
    open_.push_back(Level{isObject, {}, {}, 0});
    return true;
  }
  bool close() {
    open_.pop_back();
    return nextElement();
  }
  bool scalar() {
    countValue();
    return nextElement();
  }
  bool nextElement() {
    if (!open_.empty() && !open_.back().isObject) ++open_.back().index;
    return true;
  }
  void countValue() {
    if (++values_ > kMostSceneValues) {
      throw SceneError(source_ + ": " + pathOf(open_.size()) + ": more than the " + std::to_string(kMostSceneValues) +
                       " values the host reads in a scene file (each key, number, text, true, false, null, object "
                       "and array is one)");
    }
  }
  void countText(std::size_t bytes) {
    textBytes_ += bytes;
    if (textBytes_ > kMostSceneTextBytes) {
      throw SceneError(source_ + ": " + pathOf(open_.size()) + ": more than the " +
                       std::to_string(kMostSceneTextBytes) + " bytes of keys and texts the host reads in a scene file");
    }
  }
  // The JSON pointer of the place the first `levels` open objects and arrays have reached: their
  // current keys and elements.
  std::string pathOf(std::size_t levels) const {
    std::string path;
    for (std::size_t i = 0; i < levels; ++i)
      path += "/" + (open_[i].isObject ? shownText(open_[i].key) : std::to_string(open_[i].index));
    return path.empty() ? "/" : path;
  }

  const std::string& source_;
  std::vector<Level> open_;
  std::size_t values_ = 0;
  std::size_t textBytes_ = 0;
};

}  // namespace

void checkSceneText(const std::string& text, const std::string& source) {
  checkStretches(text, source);
  StructureCheck check(source);
  json::sax_parse(text, &check);
}

std::string lineAndColumn(const std::string& text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}
