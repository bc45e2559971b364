/*
 * Reads the two axes of a contact sheet, sets one axis value on a surface's settings, and lays the
 * rendered cells out in a captioned grid. sheetAxisFromText splits "SETTING=V1,V2,..." at commas
 * and reads every value through applySheetValue straight away, so a bad value is refused before
 * anything is rendered. sheetSize and layOutSheet use the same margin and caption height, so the
 * size checked before rendering is the size that is later drawn.
 */
#include "reference_host/app/contact_sheet.h"

#include <algorithm>
#include <stdexcept>

#include "reference_host/app/setting_values.h"
#include "reference_host/plugin/render_session.h"
#include "reference_host/render/picture_text.h"

namespace {

constexpr int kMargin = 8;
constexpr int kCaptionLines = 2;
const Vec3 kBackground{0.006, 0.006, 0.007};
const Vec3 kCaptionColour{0.8, 0.8, 0.8};

// Two caption lines: one '\n' and an "X" give two lines of text at the cell's caption scale, plus
// one margin below them.
int captionHeight(int cellWidth) {
  return textHeight(std::string(kCaptionLines - 1, '\n') + "X", captionScale(cellWidth)) + kMargin;
}

// Splits at every comma with nothing dropped: "1,,4" gives "1", "", "4", a trailing comma gives a
// last empty part, and text without a comma gives itself. When no comma is left, find returns npos
// and substr takes the rest.
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

SheetAxis sheetAxisFromText(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    throw std::invalid_argument("expected SETTING=V1,V2,... (settings: sample, l_size, use_prefix, prefix), got \"" +
                                text + "\"");
  }
  SheetAxis axis{text.substr(0, equals), splitAtCommas(text.substr(equals + 1))};
  for (std::size_t index = 0; index < axis.values.size(); ++index) {
    ShaderSettings settings;
    applySheetValue(axis, index, settings);  // reads the value as the render will
    // An edge length is also put through checkEdgeLength, so a value that reads but would be
    // refused later fails here, before any cell is rendered.
    if (settings.lSize) checkEdgeLength(*settings.lSize);
  }
  return axis;
}

void applySheetValue(const SheetAxis& axis, std::size_t index, ShaderSettings& settings) {
  const std::string& value = axis.values.at(index);
  if (axis.setting == "sample") {
    settings.sample = sampleFromText(value);
  } else if (axis.setting == "l_size") {
    settings.lSize = edgeLengthFromText(value);
  } else if (axis.setting == "use_prefix") {
    settings.usePrefix = usePrefixFromText(value);
  } else if (axis.setting == "prefix") {
    settings.prefix = prefixFromText(value);
  } else {
    throw std::invalid_argument("unknown setting \"" + axis.setting +
                                "\" (a sheet varies two of: sample, l_size, use_prefix, prefix)");
  }
}

void sheetSize(int cellWidth, int cellHeight, int columns, int rows, int& width, int& height) {
  // For example, cells 200 wide in 3 columns: 8 + 3 × 208 = 632 pixels, with a margin to the left
  // of every cell and after the last.
  width = kMargin + columns * (cellWidth + kMargin);
  height = kMargin + rows * (cellHeight + captionHeight(cellWidth) + kMargin);
}

Picture layOutSheet(const std::vector<SheetCell>& cells, int columns) {
  // No cells or no columns gives an empty picture; otherwise the first cell's size stands for all
  // of them.
  if (cells.empty() || columns < 1) return Picture{};
  const int cellWidth = cells[0].picture.width;
  const int cellHeight = cells[0].picture.height;
  // Rows rounded up: 7 cells in 3 columns take 3 rows, the last holding one cell.
  const int rows = (static_cast<int>(cells.size()) + columns - 1) / columns;
  int width = 0, height = 0;
  sheetSize(cellWidth, cellHeight, columns, rows, width, height);
  Picture sheet(width, height, kBackground);
  const int rowPitch = cellHeight + captionHeight(cellWidth) + kMargin;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int x = kMargin + static_cast<int>(i % columns) * (cellWidth + kMargin);
    const int y = kMargin + static_cast<int>(i / columns) * rowPitch;
    sheet.paste(cells[i].picture, x, y);
    // The caption starts half a margin below the picture, inside the caption band that rowPitch
    // leaves under each cell.
    drawText(sheet, x, y + cellHeight + kMargin / 2, cells[i].caption, kCaptionColour, captionScale(cellWidth));
  }
  return sheet;
}
