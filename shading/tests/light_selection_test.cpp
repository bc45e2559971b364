#include "shading/light_selection.h"

#include <gtest/gtest.h>

namespace {

// Leading spaces of the prefix are skipped, nothing else is: the rest must begin the name exactly.
// How the path choice uses the match is tested with the evaluation.
TEST(LightNameMatches, CountsTheSignificantPrefixCharacters) {
  struct Case {
    const char* prefix;
    const char* name;
    int expected;
  } cases[] = {
      {"Key", "Key", 3},
      {"Key", "KeyLight", 3},
      {"Key", "Ke", 0},
      {"key", "Key", 0},
      {"  Key", "KeyLight", 3},
      {"  Ab", " Abc", 0},
      {"Ab ", "Ab c", 3},
      {"Ab ", "Abc", 0},
      {"", "Key", 0},
      {"   ", "   ", 0},
      {"  Soft1", "Soft1_fill", 5},
      {"Key", nullptr, 0},
      {"\tKey", "\tKey", 4},  // only spaces are skipped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lightNameMatches(c.prefix, c.name), c.expected)
        << "'" << c.prefix << "' vs '" << (c.name ? c.name : "(null)") << "'";
  }
}

}  // namespace
