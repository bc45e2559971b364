#include "reference_host/render/picture_text.h"

#include <algorithm>
#include <cmath>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

namespace {

// stb_easy_font's vertex: a position and a colour, four to a quad.
struct FontVertex {
  float x, y, z;
  unsigned char colour[4];
};

// The font has glyphs for printable ASCII only and looks any other byte up outside its table, so
// every other byte but the line break is drawn as '?'.
std::string drawable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    if (c != '\n' && (c < ' ' || c > '~')) c = '?';
  }
  return shown;
}

constexpr int kStripMargin = 8;
const Vec3 kStripBackground{0.006, 0.006, 0.007};
const Vec3 kStripText{0.8, 0.8, 0.8};

}  // namespace

int textWidth(const std::string& text, int scale) {
  std::string shown = drawable(text);
  return scale * stb_easy_font_width(shown.data());
}

int textHeight(const std::string& text, int scale) {
  std::string shown = drawable(text);
  return scale * stb_easy_font_height(shown.data());
}

void drawText(Picture& picture, int x, int y, const std::string& text, const Vec3& colour, int scale) {
  std::string shown = drawable(text);
  // About 270 quads a letter at the most; the font never needs more than this per character.
  std::vector<FontVertex> vertices(4 * 64 * (text.size() + 1));
  unsigned char white[4] = {255, 255, 255, 255};
  const int quads = stb_easy_font_print(0.0f, 0.0f, shown.data(), white, vertices.data(),
                                        static_cast<int>(vertices.size() * sizeof(FontVertex)));
  for (int q = 0; q < quads; ++q) {
    const FontVertex& first = vertices[4 * q];
    const FontVertex& opposite = vertices[4 * q + 2];
    const int x0 = x + scale * static_cast<int>(std::lround(first.x));
    const int y0 = y + scale * static_cast<int>(std::lround(first.y));
    const int x1 = x + scale * static_cast<int>(std::lround(opposite.x));
    const int y1 = y + scale * static_cast<int>(std::lround(opposite.y));
    for (int row = std::max(0, y0); row < std::min(picture.height, y1); ++row) {
      for (int column = std::max(0, x0); column < std::min(picture.width, x1); ++column) {
        picture.at(column, row) = colour;
      }
    }
  }
}

int captionScale(int width) { return width >= 320 ? 2 : 1; }

int captionStripHeight(int width) { return textHeight("X", captionScale(width)) + kStripMargin; }

Picture withCaptionStrip(const Picture& picture, const std::vector<Caption>& captions) {
  Picture captioned(picture.width, picture.height + captionStripHeight(picture.width), kStripBackground);
  captioned.paste(picture, 0, 0);
  for (const Caption& caption : captions) {
    drawText(captioned, caption.x + kStripMargin / 2, picture.height + kStripMargin / 2, caption.text, kStripText,
             captionScale(picture.width));
  }
  return captioned;
}
