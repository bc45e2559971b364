/*
 * Chooses per light whether shading takes the own path: sample of at least 1, a kind other than
 * distant, area or linear, and, with the filter on, a name starting with the prefix.
 */
#include "shading/light_selection.h"

int lightNameMatches(const char* prefix, const char* name) {
  while (*prefix == ' ') ++prefix;
  if (*prefix == '\0' || name == nullptr) return 0;
  int compared = 0;
  for (; prefix[compared] != '\0'; ++compared) {
    if (name[compared] != prefix[compared]) return 0;  // also where the name ends first
  }
  // The count excludes skipped spaces: prefix "  Key" against name "KeyLight" gives 3.
  return compared;
}

bool takesOwnPath(const ItemInfoService& items, const ShaderInstance& instance, ItemHandle light, int kind) {
  const bool nameRejected = instance.use_prefix != 0 && lightNameMatches(instance.prefix, items.nameOfItem(light)) == 0;
  const bool kindEligible = kind != kLightDistant && kind != kLightArea && kind != kLightLinear;
  return instance.sample >= 1 && kindEligible && !nameRejected;
}
