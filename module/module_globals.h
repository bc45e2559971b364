// What the module keeps between the host's calls: the host's service tables and the render time,
// one copy per loaded module, null or 0.0 at load.
//
// Written only by the servers' activations (the tables, gGlobalLookup) and by the new-time routine
// (gRenderTime); the host never runs those while a sample is being evaluated, so the evaluation
// reads them without synchronisation, once, into a HostServices record that it hands down.
#pragma once

#include "module/host_interface.h"
#include "shading/host_services.h"

extern GlobalLookup gGlobalLookup;  // the lookup routine of the latest shading-server activation
extern const ItemInfoService* gItemInfo;
extern const LightInfoService* gLightInfo;
extern const ObjectInfoService* gObjectInfo;
extern const ImageListService* gImageList;
extern const SurfaceFunctionsService* gSurfaceFunctions;
extern const BackdropInfoService* gBackdropInfo;
extern double gRenderTime;
extern const PanelService* gPanelFunctions;  // "LWXPanel", set by the panel server's activation

// The globals above as one record, read at the moment of the call.
HostServices currentHostServices();
