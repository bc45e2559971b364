// One shading sample from end to end: every light through the host's illumination or the module's
// own soft-shadowed path, ambient or indirect light, caustics, luminosity, refraction and mirror
// reflection, composed into the sample's whole colour and handed back as a full replacement of the
// host's shading.
#pragma once

#include "instance/shader_instance.h"
#include "module/host_interface.h"
#include "shading/host_services.h"

// Writes only access.replaceFraction (1.0) and access.replaceColor, at the very end, and nothing at
// all unless the item, light and object services are present. Keeps nothing between calls, so it
// may run on many threads at once and nested inside the host's own traceColor.
void evaluateSample(const HostServices& services, const ShaderInstance& instance, ShaderAccess& access);
