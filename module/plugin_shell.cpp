/*
 * Implements every routine the host reaches from the exported descriptor. The shading activation
 * fills the host's routine tables and then looks the host's services up into the module globals,
 * and the panel activation does the same for the panel service before building a panel. Render
 * start and new time arrive per instance but act on module-wide state. Each evaluation copies the
 * globals into one record and hands it to the sample evaluator.
 */
#include "module/plugin_shell.h"

#include "instance/instance_routines.h"
#include "instance/options_panel.h"
#include "module/module_globals.h"
#include "shading/evaluate_sample.h"

// ---- Load

int moduleStartup() { return kStartupAnswer; }

// ---- The shading server

int activateShader(int version, GlobalLookup lookup, void* handler) {
  // A wrong version or a null record returns 1 before anything is written, so the host's record
  // and the module globals stay as they were.
  if (version != kServerVersion || handler == nullptr) return 1;
  HandlerRecord& record = *static_cast<HandlerRecord*>(handler);
  if (InstanceRoutines* instance = record.instance) {  // word 0 is the host's own
    instance->create = instanceCreate;
    instance->destroy = instanceDestroy;
    instance->copy = instanceCopy;
    // One routine serves both load and save, so it has to tell the direction from its arguments
    // alone.
    instance->load = instanceTransfer;
    instance->save = instanceTransfer;
    instance->describe = instanceDescribe;
  }
  if (ItemRoutines* item = record.item) {
    item->usedItems = noItemsUsed;
    item->itemIdChanged = ignoreCall;
  }
  if (RenderRoutines* render = record.render) {
    render->init = renderInit;
    render->cleanup = ignoreCall;
    render->newTime = renderNewTime;
  }
  record.evaluate = evaluateSurface;
  record.flags = shaderFlags;
  // Every activation overwrites all six service globals, so a later activation that lacks a
  // service replaces an earlier pointer with null.
  acquireHostServices(lookup);
  return 0;
}

namespace {
template <typename Service>
const Service* lookUp(GlobalLookup lookup, const char* name) {
  // A null lookup routine yields null for every service without any call; the second argument is
  // always 0.
  return lookup != nullptr ? static_cast<const Service*>(lookup(name, 0)) : nullptr;
}
}  // namespace

void acquireHostServices(GlobalLookup lookup) {
  gGlobalLookup = lookup;
  gItemInfo = lookUp<ItemInfoService>(lookup, "LW Item Info 3");
  gLightInfo = lookUp<LightInfoService>(lookup, "LW Light Info 3");
  gObjectInfo = lookUp<ObjectInfoService>(lookup, "LW Object Info 4");
  gImageList = lookUp<ImageListService>(lookup, "LW Image List 3");
  gSurfaceFunctions = lookUp<SurfaceFunctionsService>(lookup, "Surface Functions 2");
  gBackdropInfo = lookUp<BackdropInfoService>(lookup, "LW Backdrop Info 2");
}

// ---- The panel server

int activateInterface(int version, GlobalLookup lookup, void* record) {
  if (version != kServerVersion || record == nullptr) return 1;
  InterfaceRecord& target = *static_cast<InterfaceRecord*>(record);
  acquirePanelService(lookup);
  // gPanelFunctions is null here when LWXPanel was not found; buildPanel receives it as is, and
  // the activation still returns 0.
  target.panel = buildPanel(gPanelFunctions, target.instance);
  target.hostRoutine2 = nullptr;
  target.hostRoutine3 = nullptr;
  return 0;
}

bool acquirePanelService(GlobalLookup lookup) {
  gPanelFunctions = lookUp<PanelService>(lookup, "LWXPanel");
  return gPanelFunctions != nullptr;
}

// ---- Rendering

int renderInit(ShaderInstance* instance) {
  prepareEnvironmentImages(instance);
  return 0;
}

namespace {
// The options under which the reflection and refraction lookups sample the channel's image.
bool samplesImage(int option) { return option == 2 || option == 3; }

void requestFiltering(SurfaceHandle surface, const char* imageChannel) {
  // gSurfaceFunctions is used unchecked; the only caller tests it for null first.
  const ImageHandle image = gSurfaceFunctions->channelImage(surface, imageChannel);
  if (image != nullptr && gImageList != nullptr) gImageList->requestSpotFiltering(image);
}
}  // namespace

void prepareEnvironmentImages(ShaderInstance* instance) {
  if (instance == nullptr || gSurfaceFunctions == nullptr) return;
  const SurfaceHandle surface = instance->surface;
  // For example, a reflection option of 2 with a refraction option of 1 requests filtering for the
  // reflection image only.
  const int reflection = gSurfaceFunctions->channelInt(surface, "ReflectionOptions");
  const int refraction = gSurfaceFunctions->channelInt(surface, "RefractionOptions");
  if (samplesImage(reflection)) requestFiltering(surface, "ReflectionImage");
  if (samplesImage(refraction)) requestFiltering(surface, "RefractionImage");
}

int renderNewTime(ShaderInstance*, int, double time) {
  // One render time serves the whole module, not each instance; the frame number is dropped.
  gRenderTime = time;
  return 0;
}

void evaluateSurface(ShaderInstance* instance, ShaderAccess* access) {
  if (instance == nullptr || access == nullptr) return;
  // The globals are read once here, so everything this sample computes uses the same services and
  // time.
  evaluateSample(currentHostServices(), *instance, *access);
}

void ignoreCall(ShaderInstance*) {}

const ItemHandle* noItemsUsed(ShaderInstance*) { return nullptr; }

int shaderFlags(ShaderInstance*) { return kShaderFlags; }

// ---- Unload

void moduleShutdown(void*) {}

// ---- What the host reads first: the server list and the descriptor

namespace {
// Both servers point at this one text.
constexpr char kServerName[] = "QX_Kavelmor";
}  // namespace

// The all-null last entry ends the list; both servers point at the same name text.
const ServerEntry moduleServers[3] = {
    {"ShaderHandler", kServerName, activateShader, nullptr},
    {"ShaderInterface", kServerName, activateInterface, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// C linkage and the export come from the declaration in the header.
ModuleDescriptor _mod_descrip = {
    kDescriptorMagic, kDescriptorCount, kDescriptorVersion, moduleStartup, moduleShutdown, moduleServers,
};
