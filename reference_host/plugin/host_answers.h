// What the host answers when the module asks, in one place:
//   - the services the module looks up by name (lookupService), answered from the world being
//     served: "LW Item Info 3", "LW Light Info 3", "LW Object Info 4", "LW Image List 3",
//     "Surface Functions 2", "LW Backdrop Info 2", and "LWXPanel" (its panels: panel_service.h);
//   - per shading sample, the ShaderAccess record: its fields come from the hit (makeShaderAccess,
//     reference_host/render/surface_sample.h, which the host's own shading reads too), and its three
//     callbacks, lightAtPoint, traceColor and castDistance, are the answer* routines below.
// The handles the module is given point at the world's HostItem, HostSurface and HostImage records
// (reference_host/render/host_world.h).
#pragma once

#include "module/host_interface.h"

class HostWorld;
struct ShaderBinding;

// The world the services answer from. Set before the module is activated and kept while it renders;
// one world at a time per process, since the service routines have no context argument.
void serveWorld(const HostWorld* world);
const HostWorld* servedWorld();

// The host's global lookup routine, handed to every server activation: a service name and 0 give
// the service's table, an unknown name gives null.
void* lookupService(const char* serviceName, int use);

// The per-sample callbacks. They answer from the calling thread's ShadingContext; outside one they
// report that nothing reaches or is hit.
// lightAtPoint: the host's own lighting of `position` by `light` (or a pseudo-light); 0 when it does
// not reach.
int answerLightAtPoint(ItemHandle light, const Vec3* position, Vec3* direction, Vec3* colour);
// traceColor: the colour seen along the direction (made unit), shaded as the host shades; the hit
// length, or −1 on a miss.
double answerTraceColor(const Vec3* origin, const Vec3* direction, Vec3* colour);
// castDistance: the exact distance to the nearest hit along the direction, or −1 on a miss.
double answerCastDistance(const Vec3* origin, const Vec3* direction);

// Puts the three callbacks into `binding`, for every ShaderAccess the module is handed.
void answerSamples(ShaderBinding& binding);
