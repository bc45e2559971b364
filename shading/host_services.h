// The host's services as one evaluation sees them: the six tables the shading server's activation
// looked up (any of them may be missing) and the render time the host passed last. The shell reads
// its globals into one of these at the start of every evaluation and hands it down, so every
// shading function takes what it asks the host as an argument.
#pragma once

#include "module/host_interface.h"

struct HostServices {
  const ItemInfoService* itemInfo = nullptr;                  // "LW Item Info 3"
  const LightInfoService* lightInfo = nullptr;                // "LW Light Info 3"
  const ObjectInfoService* objectInfo = nullptr;              // "LW Object Info 4"
  const ImageListService* imageList = nullptr;                // "LW Image List 3"
  const SurfaceFunctionsService* surfaceFunctions = nullptr;  // "Surface Functions 2"
  const BackdropInfoService* backdropInfo = nullptr;          // "LW Backdrop Info 2"
  double renderTime = 0.0;                                    // passed to every query that takes a time
};

// True when the item, light and object services are all present: without any of them no sample can
// be shaded. The other three are optional; what shading does without each is said where it is used.
inline bool hostServicesReady(const HostServices& services) {
  return services.itemInfo != nullptr && services.lightInfo != nullptr && services.objectInfo != nullptr;
}
