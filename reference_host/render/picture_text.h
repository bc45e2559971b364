// Captions drawn into pictures with stb_easy_font's small bitmap letters (printable ASCII; any other
// byte but the line break is drawn as '?').
#pragma once

#include <string>

#include "reference_host/render/picture.h"

// The size `text` takes at `scale` (each letter pixel a scale × scale block): lines end at '\n'.
int textWidth(const std::string& text, int scale);
int textHeight(const std::string& text, int scale);

// Draws `text` with its top left corner at (x, y) in `colour` (linear light); what falls outside the
// picture is cut off.
void drawText(Picture& picture, int x, int y, const std::string& text, const Vec3& colour, int scale);
