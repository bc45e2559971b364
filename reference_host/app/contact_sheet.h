// A contact sheet: one render per combination of two shader settings' values, laid out in a grid
// with a caption under each picture, so that a user sees quality against cost at a glance.
#pragma once

#include <string>
#include <vector>

#include "reference_host/render/picture.h"
#include "reference_host/scene/scene.h"

struct SheetAxis {
  std::string setting;  // sample, l_size, use_prefix or prefix
  std::vector<std::string> values;
};

// "SETTING=V1,V2,...", each value checked as the matching option, or the render session for an edge
// length, checks it. Throws std::invalid_argument or SettingsBlockError saying what is wrong.
SheetAxis sheetAxisFromText(const std::string& text);

// Sets the axis's setting to its value number `index`, read as sheetAxisFromText checked it.
void applySheetValue(const SheetAxis& axis, std::size_t index, ShaderSettings& settings);

struct SheetCell {
  Picture picture;      // every cell's picture has the same size
  std::string caption;  // lines end at '\n'
};

// The sheet's size for `columns` × `rows` cells of the given picture size, captions included.
void sheetSize(int cellWidth, int cellHeight, int columns, int rows, int& width, int& height);

// The cells row by row, `columns` to a row.
Picture layOutSheet(const std::vector<SheetCell>& cells, int columns);
