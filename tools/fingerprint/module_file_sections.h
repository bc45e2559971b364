// Fingerprint sections that shade through a module file, as the host reaches it: from the
// descriptor, through the shading server's activation, an instance given its settings by the load
// routine, to the evaluation routine. Every ray the module casts or traces, every image spot it
// looks up and every colour it hands back goes into the hash, so the native and 32-bit shared
// objects and the Windows DLL can be compared bit for bit.
#pragma once

#include "module/host_interface.h"
#include "tools/fingerprint/bit_hash.h"

// Own-path lights with soft shadows: one point, spot or kind-3 light per sample, random grids and
// edge lengths, the shadow rays blocked by a shape over the light.
void fingerprintModuleOwnPath(BitHash& hash, const ModuleDescriptor& module);

// Whole samples: several lights of every kind taking either path (prefix filter, exclusions, flag
// bits), ambient or indirect light, caustics, luminosity, and reflection and refraction from the
// backdrop, traced rays and spherical images.
void fingerprintModuleShading(BitHash& hash, const ModuleDescriptor& module);
