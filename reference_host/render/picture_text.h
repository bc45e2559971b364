// Captions drawn into pictures with stb_easy_font's small bitmap letters (printable ASCII; any other
// byte but the line break is drawn as '?').
#pragma once

#include <string>
#include <vector>

#include "reference_host/render/picture.h"

// The size `text` takes at `scale` (each letter pixel a scale × scale block): lines end at '\n'.
int textWidth(const std::string& text, int scale);
int textHeight(const std::string& text, int scale);

// Draws `text` with its top left corner at (x, y) in `colour` (linear light); what falls outside the
// picture is cut off.
void drawText(Picture& picture, int x, int y, const std::string& text, const Vec3& colour, int scale);

// Captions are drawn large enough to read beside a picture `width` pixels wide: letters of 2 × 2
// pixels from 320 pixels on.
int captionScale(int width);
// How tall the strip withCaptionStrip adds below a picture `width` pixels wide is.
int captionStripHeight(int width);
// The picture with a strip below it, on a dark background, holding one line of captions, each drawn
// from its column.
struct Caption {
  int x;
  std::string text;
};
Picture withCaptionStrip(const Picture& picture, const std::vector<Caption>& captions);
