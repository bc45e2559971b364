// What error messages show of the values and the text they are about.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A number in the shortest form that reads back to the same double ("170.00001", "1e+12", "0.001").
std::string shownNumber(double value);

// How much of a key, a name or a word from an input file a message shows.
inline constexpr std::size_t kShownTextBytes = 64;
// How much of a file name a message shows: the longest path the system opens.
inline constexpr std::size_t kShownPathBytes = 4096;

// Text from an input file as a message shows it, safe to print on a terminal: a control character
// (C0, DEL, or C1 written in UTF-8) and any byte that is not part of a well-formed UTF-8 character
// appear as \xNN, the rest as it is. Text longer than `mostBytes` is cut before the first character
// that would pass that length, and "…" marks the cut.
std::string shownText(std::string_view text, std::size_t mostBytes = kShownTextBytes);
