// The own path's light step: the module's own light model, with soft shadows for lights whose
// shadows are ray-traced. Such a light is taken as a square of edge `l_size` centred on the light
// and facing the sample, turned about the direction at random on every call; the sample casts one
// jittered shadow ray into each cell of a `sample` × `sample` grid over it, and every blocked ray
// takes an equal share of the light away. Lights with any other shadow kind are lit by the host.
// Whatever the settings hold, the host is handed only finite unit directions: an edge length that is
// not finite shades as 0 (a hard shadow), and a cell point beyond the range of doubles casts no ray.
#pragma once

#include "instance/shader_instance.h"
#include "module/host_interface.h"
#include "shading/host_services.h"

// A light as it arrives at the sample: what the diffuse and highlight sums are made from.
struct LightArrival {
  Vec3 direction;  // the light's direction of travel at the sample
  Vec3 colour;     // its colour there, after shadowing
};

// The light's unit direction of travel toward `position` and its colour there after shadowing (black
// when it does not reach). A light with ray-traced shadows costs 3 + 2·sample² draws of the shared
// random sequence, reserved in one block; other lights draw nothing. Needs the item and light services.
LightArrival ownPathLight(const HostServices& services, ItemHandle light, const ShaderAccess& access,
                          const ShaderInstance& instance, const Vec3& position);
