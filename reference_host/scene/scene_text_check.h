// The passes over a scene file's JSON text before its document is built, which refuse what the
// document would lose (a repeated key) or what would take memory out of proportion to a scene: deep
// nesting, more values or text than any scene holds, and long stretches the JSON reader would hold
// whole. They keep nothing of the text but the keys of the objects still open, and take time in
// proportion to it.
#pragma once

#include <cstddef>
#include <string>

// The most values a scene file may hold: each key, number, text, true, false, null, object and array
// counts one. The document takes at most about 80 bytes a value (an empty object in an array).
inline constexpr std::size_t kMostSceneValues = 500000;
// The most bytes all the keys and texts of a scene file may hold together.
inline constexpr std::size_t kMostSceneTextBytes = std::size_t{4} << 20;
// The longest stretch of a scene file from the start of one text or number to the start of the next:
// the JSON reader keeps every byte of it in buffers of its own (a text's twice over).
inline constexpr std::size_t kLongestSceneStretch = std::size_t{1} << 20;

// Throws SceneError naming `source` (the file name as messages show it) and the place, or
// nlohmann::json's own exception for a syntax error or a number it cannot hold.
void checkSceneText(const std::string& text, const std::string& source);

// "line L, column C" of a byte offset in `text`.
std::string lineAndColumn(const std::string& text, std::size_t byte);
