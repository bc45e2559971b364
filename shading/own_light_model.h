// The module's own model of the light that one point or spot light delivers to a point: the emitted
// colour scaled by distance falloff and, for a spot light, by its cone. Everything comes from the
// host's light and item services at the render time; the model casts no rays and knows nothing of
// shadows. Kind 0 is taken as a distant light, kind 2 as a spot light, every other kind as a point
// light; falloff codes 1 (linear to the range), 2 (range / distance) and 3 (range² / distance²),
// any other code none.
#pragma once

#include "module/host_interface.h"
#include "shading/host_services.h"

struct OwnIllumination {
  Vec3 direction;   // unit direction of the light's travel toward the point (a distant light: its axis)
  Vec3 colour;      // the light's colour there
  double distance;  // from the light to the point; -1 for a distant light
};

// Asks the light and item services (which must be present) about `light`, in a fixed order. A
// position at the light itself, or so near it that an inverse falloff overflows, gets black: the
// light has no direction to arrive from there and no finite strength.
OwnIllumination illuminateOwn(const HostServices& services, ItemHandle light, const Vec3& position);
