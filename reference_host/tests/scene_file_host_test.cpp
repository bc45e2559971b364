// Scene files: each mistake is reported with where it is.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "reference_host/scene/message_text.h"
#include "reference_host/scene/scene_json.h"
#include "reference_host/scene/scene_text_check.h"
#include "reference_host/tests/host_test_support.h"

namespace {

TEST(SceneFile, MistakesAreReportedWithTheirPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"{\"objects\": [}", "line 1, column 14"},
      {R"({"objects": [], "lihgts": []})", "/lihgts: unknown key"},
      {R"({"objects": {}})", "/objects: expected an array"},
      {R"({"render": {"width": 0}, "objects": []})", "/render/width: expected a whole number from 1"},
      {R"({"camera": {"position": [0, 0, 1], "look_at": [0, 0, 1]}, "objects": []})",
       "/camera: the camera looks at its own position"},
      {R"({"lights": [{"name": "L", "color": [1, 1]}], "objects": []})",
       "/lights/0/color: expected an array of three numbers"},
      {R"({"lights": [{"kind": "point"}], "objects": []})", "/lights/0: a light needs a \"name\""},
      {R"({"lights": [{"name": "L", "cone_degrees": 10, "edge_degrees": 20}], "objects": []})",
       "/lights/0: \"edge_degrees\" is wider"},
      {R"({"surfaces": {"S": {"shader": {"prefix": "seventeen chars!!"}}}, "objects": []})",
       "/surfaces/S/shader/prefix: a prefix has at most 16"},
      {R"({"surfaces": {"S": {"reflection": {"image": "none"}}}, "objects": []})",
       "/surfaces/S/reflection/image: no image named"},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "cone", "surface": "S"}]})",
       "/objects/0/shape: unknown value \"cone\""},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "box", "min": [1, 0, 0], "max": [0, 1, 1], "surface": "S"}]})",
       "/objects/0: \"min\" must be below"},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "sphere", "surface": "S", "exclude": ["Nobody"]}]})",
       "/objects/0/exclude/0: no light named"},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "sphere", "radius": -1, "surface": "S"}]})",
       "/objects/0/radius: expected a number from"},
      // A number the parser cannot hold is placed like a syntax error, not reported bare.
      {R"({"objects": [], "ambient": [1e400, 0, 0]})", "line 1, column 29: number overflow parsing '1e400'"},
      // The largest unsigned word must not wrap round to −1, inside the range.
      {R"({"surfaces": {"S": {"shader": {"sample": 18446744073709551615}}}, "objects": []})",
       "/surfaces/S/shader/sample: expected a whole number from"},
      // A repeated key would silently replace the first entry.
      {R"({"surfaces": {"S": {}, "S": {"shader": {}}}, "objects": []})", "/surfaces: the key \"S\" appears twice"},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "sphere", "radius": 1, "radius": 2, "surface": "S"}]})",
       "/objects/0: the key \"radius\" appears twice"},
      // Numbers beyond what single-precision geometry holds, which turned shapes into nothing.
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "plane", "normal": [1e300, 1e300, 0], "surface": "S"}]})",
       "/objects/0/normal/0: expected a number from -1e+12 to 1e+12"},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "sphere", "center": [0, 0, -1e13], "surface": "S"}]})",
       "/objects/0/center/2: expected a number from"},
      {R"({"lights": [{"name": "L", "intensity": 1e300}], "objects": []})", "/lights/0/intensity: expected a number"},
      {R"({"objects": [], "camera": {"position": [)" + std::string(200, '[') + std::string(200, ']') + "]}}",
       "objects and arrays nested more than 100 deep"},
      // Keyframes and what may be keyed.
      {R"({"lights": [{"name": "L", "keys": [{"time": 1}, {"time": 1}]}], "objects": []})",
       "/lights/0/keys/1/time: keyframe times must increase"},
      {R"({"lights": [{"name": "L", "keys": [{"position": [0, 1, 0]}]}], "objects": []})",
       "/lights/0/keys/0: a keyframe needs a \"time\""},
      {R"({"lights": [{"name": "L", "position": [0, 1, 0], "target": [0, 0, 0],
                       "keys": [{"time": 0, "direction": [0, -1, 0]}]}],
           "objects": []})",
       "/lights/0/keys/0/direction: a keyframe here sets \"time\" and only these: position, target"},
      {R"({"lights": [{"name": "L", "position": [0, 1, 0], "target": [0, 0, 0],
                       "keys": [{"time": 0}, {"time": 1, "target": [0, 1, 0]}]}], "objects": []})",
       "/lights/0/keys: the light's direction has no length at time 0"},
      {R"({"camera": {"keys": []}, "objects": []})", "/camera/keys: expected an array of keyframes"},
      {R"({"camera": {"position": [0, 0, 5], "keys": [{"time": 2, "look_at": [0, 0, 5]}]}, "objects": []})",
       "/camera: the camera looks at its own position"},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "sphere", "surface": "S", "keys": [{"time": 0, "look_at": [0, 0, 0]}]}]})",
       "/objects/0/keys/0/look_at: a keyframe here sets \"time\" and only these: position"},
      {R"({"render": {"pixel_samples": 0}, "objects": []})", "/render/pixel_samples: expected a whole number from 1"},
      {R"({"render": {"fps": 0}, "objects": []})", "/render/fps: expected a number from"},
      {R"({"images": {"i": {"builtin": "sky", "color_space": "linear"}}, "objects": []})",
       "/images/i/color_space: only an image file has a colour space"},
      {R"({"images": {"i": {"file": "a.png", "color_space": "rgb"}}, "objects": []})",
       "/images/i/color_space: unknown value \"rgb\""},
  };
  for (const Case& c : cases) {
    const std::string message = sceneMessage(c.text);
    EXPECT_EQ(message.rfind("scene.json: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// A number out of its range is shown so that it reads back as the same number, not rounded to look
// like one inside the range; the bounds as they are written in the reader.
TEST(SceneFile, NumbersOutOfRangeAreShownAsTheyWereRead) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"camera": {"fov_degrees": 170.00001}, "objects": []})",
       "scene.json: /camera/fov_degrees: expected a number from 1 to 170, got 170.00001"},
      {R"({"camera": {"fov_degrees": 0.30000000000000004}, "objects": []})",
       "scene.json: /camera/fov_degrees: expected a number from 1 to 170, got 0.30000000000000004"},
      {R"({"surfaces": {"S": {"shader": {"l_size": 1.0000001e12}}}, "objects": []})",
       "scene.json: /surfaces/S/shader/l_size: expected a number from -1e+12 to 1e+12, got 1000000100000"},
      {R"({"surfaces": {"S": {"roughness": 9.99999999999999e-7}}, "objects": []})",
       "scene.json: /surfaces/S/roughness: expected a number from 1e-06 to 1e+06, got 9.99999999999999e-07"},
      {R"({"surfaces": {"S": {"refractive_index": 1000.0000000000001}}, "objects": []})",
       "scene.json: /surfaces/S/refractive_index: expected a number from 0.001 to 1000, got 1000.0000000000001"},
      {R"({"lights": [{"name": "L", "range": 1e-10}], "objects": []})",
       "scene.json: /lights/0/range: expected a number from 1e-09 to 1e+12, got 1e-10"},
      {R"({"lights": [{"name": "L", "position": [0, 1, 0], "target": [0, 0, 0],
                       "keys": [{"time": 1e-7}, {"time": 1, "target": [0, 1, 0]}]}], "objects": []})",
       "scene.json: /lights/0/keys: the light's direction has no length at time 1e-07"},
  };
  for (const Case& c : cases) EXPECT_EQ(sceneMessage(c.text), c.message);
}

// Text from the file that a message repeats (keys, names, values, what the parser last read) is safe
// to print on a terminal: control characters, C1 controls and bytes that are not UTF-8 appear as
// \xNN, well-formed UTF-8 as it is, and more than 64 bytes are cut, at a character's start, with "…".
TEST(SceneFile, TextFromTheFileIsShownSafely) {
  const std::string longKey(1000000, 'k');
  std::string innermostArray;  // the pointer of the 97th array inside "b"
  for (int i = 0; i < 97; ++i) innermostArray += "/0";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"objects": [], "\u001b[2J": 1})", R"(scene.json: /\x1b[2J: unknown key "\x1b[2J")"},
      {R"({"objects": [], ")" + longKey + R"(": 1})",
       "scene.json: /" + std::string(64, 'k') + "…: unknown key \"" + std::string(64, 'k') + "…\""},
      {R"({"objects": [], "Fläche": 1})", R"(scene.json: /Fläche: unknown key "Fläche")"},
      // 63 bytes and a character of two: the cut comes before the character, not inside it.
      {R"({"objects": [], ")" + std::string(63, 'a') + R"(é": 1})",
       "scene.json: /" + std::string(63, 'a') + "…: unknown key \"" + std::string(63, 'a') + "…\""},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "\u009b31m", "surface": "S"}]})",
       R"(scene.json: /objects/0/shape: unknown value "\xc2\x9b31m" (expected one of: sphere, plane, box, mesh))"},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "sphere", "surface": "S\u007f"}]})",
       R"(scene.json: /objects/0/surface: no surface named "S\x7f" in /surfaces)"},
      {R"({"surfaces": {"S": {}}, "objects": [{"shape": "sphere", "surface": "S", "exclude": ["\r"]}]})",
       R"(scene.json: /objects/0/exclude/0: no light named "\x0d" (nor "indirect" or "caustics"))"},
      {R"({"backdrop": {"image": "\u0000"}, "objects": []})",
       R"(scene.json: /backdrop/image: no image named "\x00" in /images)"},
      {R"({"objects": [], "surfaces": {"\u0007": {}, "\u0007": {}}})",
       R"(scene.json: /surfaces: the key "\x07" appears twice)"},
      {R"({"objects": [], ")" + longKey + R"(": {"a": 1, "a": 2}})",
       "scene.json: /" + std::string(64, 'k') + "…: the key \"a\" appears twice"},
      {R"({"objects": [], ")" + longKey + R"(": {"a": 1, "b": [)" + std::string(200, '[') + "]}}",
       "scene.json: /" + std::string(64, 'k') + "…/b" + innermostArray +
           ": objects and arrays nested more than 100 deep"},
      // What the parser last read: a long text ending in a byte that is not UTF-8, a C1 control before
      // a control character (which the parser writes as <U+0001> itself), a DEL, a long number.
      {R"({"objects": [], ")" + std::string(1000, 'a') + "\xff\": 1}",
       "scene.json: line 1, column 1018: syntax error while parsing object key - invalid string: ill-formed "
       "UTF-8 byte; last read: '\"" +
           std::string(63, 'a') + "…'; expected string literal"},
      {"{\"objects\": [], \"\xc2\x9b\x01\": 1}",
       R"(scene.json: line 1, column 20: syntax error while parsing object key - invalid string: control )"
       R"(character U+0001 (SOH) must be escaped to \u0001; last read: '"\xc2\x9b<U+0001>'; expected string literal)"},
      {"{\"objects\": [], \"a\": tru\x7f}",
       R"(scene.json: line 1, column 25: syntax error while parsing value - invalid literal; last read: '"a": tru\x7f')"},
      {R"({"objects": [], "ambient": [1)" + std::string(400, '0') + ", 0, 0]}",
       "scene.json: line 1, column 29: number overflow parsing '1" + std::string(63, '0') + "…'"},
  };
  for (const Case& c : cases) EXPECT_EQ(sceneMessage(c.text), c.message);
  // The file's own name too, though not cut.
  const std::string longName = std::string(100, 'n') + "\x1b[2J.json";
  EXPECT_EQ(sceneMessage(R"({"objects": {}})", longName),
            std::string(100, 'n') + "\\x1b[2J.json: /objects: expected an array");
}

// What messages show of text from a file: well-formed UTF-8 as it is; control characters (C0, DEL,
// C1) and every byte of a malformed sequence (a stray continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, a sequence cut short) as \xNN; a cut at a character's start.
TEST(MessageText, TextIsShownSafeToPrint) {
  struct Case {
    std::string text;
    std::size_t mostBytes;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", 64, "plain text"},
      {"\x01\x1f\x7f ~", 64, "\\x01\\x1f\\x7f ~"},
      {"a\xc2\x80z\xc2\x9f\xc2\xa0", 64, "a\\xc2\\x80z\\xc2\\x9f\xc2\xa0"},  // U+0080 and U+009F, U+00A0
      {"\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", 64, "\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"\x80\xbf", 64, "\\x80\\xbf"},
      {"\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf", 64, "\\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
      {"\xed\xa0\x80", 64, "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80 \xf5\x80\x80\x80", 64, "\\xf4\\x90\\x80\\x80 \\xf5\\x80\\x80\\x80"},
      {"\xe2\x82", 64, "\\xe2\\x82"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef…"},
      {"abcd\xf0\x9f\x98\x80", 6, "abcd…"},
      {"abcde\x1b", 6, "abcde\\x1b"},
      {"abcde\x1b!", 6, "abcde\\x1b…"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownText(c.text, c.mostBytes), c.shown) << c.text;
}

// The reader's time grows with the text alone: an array as long as the budget of values allows is
// read through to the complaint at its end. (nlohmann::json's callback parser looks through every
// element of an array each time an object in it ends, which takes time in the square of its length.)
TEST(SceneFile, ALongArrayIsReadThroughToTheMistake) {
  // Five values before the array's elements, two for each "{}, 0" (a number now and then, so that no
  // stretch of the text passes the reader's longest), three for the object that ends the second case.
  const std::size_t pairs = (kMostSceneValues - 5 - 3) / 2;
  std::string elements = "{}, 0";
  for (std::size_t i = 1; i < pairs; ++i) elements += ", {}, 0";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"objects": [], "x": [)" + elements + "]}", R"(scene.json: /x: unknown key "x")"},
      {R"({"objects": [], "x": [)" + elements + R"(, {"a": 1, "a": 2}]})",
       "scene.json: /x/" + std::to_string(2 * pairs) + R"(: the key "a" appears twice)"},
  };
  for (const Case& c : cases) EXPECT_EQ(sceneMessage(c.text), c.message);
}

// A scene's document takes memory for every value and every byte of its texts, much more than the
// text itself (an empty object in an array takes some 80 bytes): so the values and the bytes of keys
// and texts are counted in the first pass over the text, and a file past either budget is refused
// there, at the value that passes it. A scene at the budget is read.
TEST(SceneFile, ValuesAndTextsAreReadUpToTheirBudgets) {
  // Sixteen values besides the keys: the object, "objects" and its array, "camera" and its object,
  // "look_at" and its array of three, "keys" and its array, then "render", its object, "time" and 0.
  // Each key is eight: the object, "time" and its number, "position" and its array of three.
  ASSERT_EQ((kMostSceneValues - 16) % 8, 0u);
  std::string keys;
  for (std::size_t i = 0; i < (kMostSceneValues - 16) / 8; ++i) {
    keys += (i == 0 ? "" : ", ") + std::string(R"({"time": )") + std::to_string(i) + R"(, "position": [0, 1, 5]})";
  }
  const std::string camera = R"({"objects": [], "camera": {"look_at": [0, 0, 0], "keys": [)" + keys + "]}, ";
  const Scene scene = parseScene(camera + R"("render": {"time": 0}})", "scene.json", ".");
  EXPECT_EQ(scene.camera.keys.size(), (kMostSceneValues - 16) / 8);
  EXPECT_EQ(sceneMessage(camera + R"("render": {"time": 0, "fps": 24}})"),
            "scene.json: /render/fps: more than the 500000 values the host reads in a scene file (each key, number, "
            "text, true, false, null, object and array is one)");

  // The bytes of "objects", "images" and five times "file" (33), and of five names and five file
  // names, each well short of the longest stretch. Past the budget, the last file name is refused.
  const std::size_t named = kMostSceneTextBytes - 33;
  const auto images = [&](std::size_t extra) {
    std::string text = R"({"objects": [], "images": {)";
    for (char first = 'a'; first < 'f'; ++first) {
      const std::size_t fileBytes = named / 10 + (first == 'e' ? named % 10 + extra : 0);
      text += (first == 'a' ? "\"" : ", \"") + std::string(1, first) + std::string(named / 10 - 1, 'n') +
              R"(": {"file": ")" + std::string(fileBytes, 'f') + "\"}";
    }
    return text + "}}";
  };
  EXPECT_EQ(parseScene(images(0), "scene.json", ".").images.size(), 5u);
  EXPECT_EQ(sceneMessage(images(1)), "scene.json: /images/e" + std::string(63, 'n') +
                                         "…/file: more than the 4194304 bytes of keys and texts the host reads in a "
                                         "scene file");
}

// The JSON reader holds every byte from the start of one text or number to the start of the next
// (blanks, brackets and a text twice over), so a file of one long text, or of blanks alone, would take
// several times its size before anything could be refused. A stretch of the longest length is read;
// one byte more is refused where it starts.
TEST(SceneFile, StretchesBetweenTextsAndNumbersAreReadUpToTheLongest) {
  // From the surface's name to the end of the file: its two quotes, the name, ": {}}}".
  const std::string head = "{\"objects\": [],\n \"surfaces\": {\"";
  const auto surfaceNamed = [&](std::size_t bytes) { return head + std::string(bytes, 's') + "\": {}}}"; };
  const std::size_t longest = kLongestSceneStretch - 8;
  EXPECT_EQ(parseScene(surfaceNamed(longest), "scene.json", ".").surfaces.at(0).name.size(), longest);
  const std::string suffix = ", the most the host reads in one piece";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {surfaceNamed(longest + 1),
       "scene.json: line 2, column 15: more than 1048576 bytes from here without another text or number starting" +
           suffix},
      {head + std::string(kLongestSceneStretch - 1, 's') + "\": {}}}",
       "scene.json: line 2, column 15: a text in double quotes longer than 1048576 bytes" + suffix},
      {"{\"objects\": [],\n \"ambient\": [0, 0, 0." + std::string(kLongestSceneStretch, '0') + "]}",
       "scene.json: line 2, column 20: a number longer than 1048576 bytes" + suffix},
      {"{\"objects\": [],\n \"ambient\": [0, 0, 0" + std::string(kLongestSceneStretch, ' ') + "]}",
       "scene.json: line 2, column 20: more than 1048576 bytes from here without another text or number starting" +
           suffix},
      // An escaped quote does not end a text.
      {head + "\\\"" + std::string(kLongestSceneStretch, 's') + "\": {}}}",
       "scene.json: line 2, column 15: a text in double quotes longer than 1048576 bytes" + suffix},
  };
  for (const Case& c : cases) EXPECT_EQ(sceneMessage(c.text), c.message);
}

TEST(SceneFile, NamesResolveToTheirEntries) {
  const Scene scene = parseScene(R"({
      "images": {"a": {"builtin": "sky"}, "b": {"file": "b.png"}},
      "lights": [{"name": "One"}, {"name": "Two", "kind": "spot", "intensity": 2, "color": [0.5, 0.25, 1]}],
      "surfaces": {"Dull": {}, "Shiny": {"reflection": {"source": "image", "image": "b", "seam_degrees": 90}, "shader": {}}},
      "objects": [{"shape": "sphere", "surface": "Shiny", "exclude": ["Two", "indirect"]}]})",
                                 "scene.json", "/somewhere");
  ASSERT_EQ(scene.objects.size(), 1u);
  const SceneSurface& shiny = scene.surfaces[scene.objects[0].surface];
  EXPECT_EQ(shiny.name, "Shiny");
  EXPECT_TRUE(shiny.carriesShader);
  EXPECT_EQ(scene.images[shiny.reflection.image].file, "b.png");
  EXPECT_EQ(shiny.reflection.options, 2);
  EXPECT_NEAR(*shiny.reflection.seamRadians, 1.5707963267948966, 1e-15);
  EXPECT_EQ(scene.objects[0].excludedLights, std::vector<int>{1});
  EXPECT_TRUE(scene.objects[0].excludesIndirect);
  EXPECT_FALSE(scene.objects[0].excludesCaustics);
  EXPECT_EQ(scene.lights[1].kind, 2);
  EXPECT_EQ(scene.lights[1].colour.x, 1.0);  // colour × intensity
  EXPECT_EQ(scene.lights[1].colour.z, 2.0);
}

// Light names need not be unique: an exclusion names every light of its name, and each light once
// however often its name is listed, in the order the names first appear.
TEST(SceneFile, EachExcludedLightIsListedOnce) {
  const Scene scene = parseScene(R"({
      "lights": [{"name": "a"}, {"name": "b"}, {"name": "a"}, {"name": "c"}, {"name": "a"}],
      "surfaces": {"S": {}},
      "objects": [{"shape": "sphere", "surface": "S", "exclude": ["b", "a", "indirect", "a", "b", "a"]},
                  {"shape": "sphere", "surface": "S", "exclude": ["c", "c"]}]})",
                                 "scene.json", ".");
  ASSERT_EQ(scene.objects.size(), 2u);
  EXPECT_EQ(scene.objects[0].excludedLights, (std::vector<int>{1, 0, 2, 4}));
  EXPECT_TRUE(scene.objects[0].excludesIndirect);
  EXPECT_EQ(scene.objects[1].excludedLights, std::vector<int>{3});

  // Many lights of one name, the name listed as often: each light once, not once per listing.
  const int count = 1000;
  std::string lights, exclude;
  for (int i = 0; i < count; ++i) {
    lights += std::string(i == 0 ? "" : ", ") + R"({"name": "a"})";
    exclude += std::string(i == 0 ? "" : ", ") + R"("a")";
  }
  const std::string text = R"({"lights": [)" + lights + R"(], "surfaces": {"S": {}}, "objects": [)" +
                           R"({"shape": "sphere", "surface": "S", "exclude": [)" + exclude + "]}]}";
  const Scene many = parseScene(text, "scene.json", ".");
  ASSERT_EQ(many.objects.size(), 1u);
  const std::vector<int>& excluded = many.objects[0].excludedLights;
  ASSERT_EQ(excluded.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(excluded[static_cast<std::size_t>(i)], i);
}

// Per object, a name of many lights is many entries: listed by many objects it could fill memory
// from a small file, so a scene's exclusion lists hold at most 2^22 lights in all.
TEST(SceneFile, ExclusionListsHoldABoundedNumberOfLightsInAll) {
  auto sceneText = [](int objects) {
    std::string lights, listed;
    for (int i = 0; i < 4096; ++i) lights += std::string(i == 0 ? "" : ", ") + R"({"name": "a"})";
    for (int i = 0; i < objects; ++i) {
      listed += std::string(i == 0 ? "" : ", ") + R"({"shape": "sphere", "surface": "S", "exclude": ["a"]})";
    }
    return R"({"lights": [)" + lights + R"(], "surfaces": {"S": {}}, "objects": [)" + listed + "]}";
  };
  const Scene atTheLimit = parseScene(sceneText(1024), "scene.json", ".");  // 1024 × 4096 = 2^22
  EXPECT_EQ(atTheLimit.objects.back().excludedLights.size(), 4096u);
  const std::string message = sceneMessage(sceneText(1025));
  EXPECT_NE(message.find("scene.json: /objects/1024/exclude/0: the scene's exclusion lists name more than 4194304 "
                         "lights in all"),
            std::string::npos)
      << message;
}

}  // namespace

namespace {

// Every key of a camera or light is checked as the keys place it at that key's time, all in one pass
// over them: the values that pass gives are exactly what a lookup at each key's time gives, also where
// a value is set by few keys far apart.
TEST(SceneFile, KeysCheckedInOnePassGiveWhatALookupGives) {
  std::vector<Keyframe> keys;
  for (int i = 0; i < 200; ++i) {
    Keyframe key;
    key.time = 0.1 * i - 3.0;
    if (i % 37 == 5) key.position = Vec3{1.0 * i, 2.5 - i, 0.3 * i * i};
    if (i % 2 == 0) key.lookAt = Vec3{0.0, 0.01 * i, 1.0};
    keys.push_back(key);
  }
  const Vec3 still{7, 8, 9};
  for (auto member : {&Keyframe::position, &Keyframe::lookAt, &Keyframe::target}) {
    const std::vector<Vec3> inOnePass = keyedValuesAtKeys(keys, member, still);
    ASSERT_EQ(inOnePass.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Vec3 looked = keyedValue(keys, member, keys[i].time, still);
      EXPECT_EQ(inOnePass[i].x, looked.x) << i;
      EXPECT_EQ(inOnePass[i].y, looked.y) << i;
      EXPECT_EQ(inOnePass[i].z, looked.z) << i;
    }
  }
  // Between keys, before the first and after the last.
  const Vec3 between = keyedValue(keys, &Keyframe::position, 0.1 * 20 - 3.0, still);  // between keys 5 and 42
  const double t = (20.0 - 5.0) / (42.0 - 5.0);
  EXPECT_NEAR(between.x, 5.0 + t * (42.0 - 5.0), 1e-12);
  EXPECT_EQ(keyedValue(keys, &Keyframe::position, -100.0, still).x, 5.0);
  EXPECT_EQ(keyedValue(keys, &Keyframe::position, 100.0, still).x, 190.0);
  EXPECT_EQ(keyedValue(keys, &Keyframe::target, 1.0, still).x, 7.0);
}

}  // namespace
