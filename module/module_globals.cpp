/*
 * Defines the module's state, every service pointer null and the render time 0.0 until an
 * activation or new-time call sets them, and snapshots it into one record per call.
 */
#include "module/module_globals.h"

GlobalLookup gGlobalLookup = nullptr;
const ItemInfoService* gItemInfo = nullptr;
const LightInfoService* gLightInfo = nullptr;
const ObjectInfoService* gObjectInfo = nullptr;
const ImageListService* gImageList = nullptr;
const SurfaceFunctionsService* gSurfaceFunctions = nullptr;
const BackdropInfoService* gBackdropInfo = nullptr;
double gRenderTime = 0.0;
const PanelService* gPanelFunctions = nullptr;

HostServices currentHostServices() {
  return HostServices{gItemInfo, gLightInfo, gObjectInfo, gImageList, gSurfaceFunctions, gBackdropInfo, gRenderTime};
}
