// The plug-in shell: every routine the host reaches through `_mod_descrip`, in the order the host
// calls them. plugin_shell.cpp reads the same way and ends in the server list and the descriptor.
#pragma once

#include "module/host_interface.h"

// Marks the descriptor as the module file's only exported symbol; everything else is hidden.
#if defined(_WIN32)
#define KAVELMOR_EXPORT __declspec(dllexport)
#else
#define KAVELMOR_EXPORT __attribute__((visibility("default")))
#endif

// Load: 4, every time; nothing else happens.
int moduleStartup();

// The "ShaderHandler" server's activation: installs the module's routines in the host's tables
// (a null item table is skipped) and looks up the host's services.
int activateShader(int version, GlobalLookup lookup, void* handler);

// Looks the six services up, in a fixed order, into the module globals; a missing one (or every
// one, without a lookup routine) is stored as null.
void acquireHostServices(GlobalLookup lookup);

// The "ShaderInterface" server's activation: builds the panel for the record's instance and hands
// it over in the record, 0 whether or not a panel was made.
int activateInterface(int version, GlobalLookup lookup, void* record);

// Looks "LWXPanel" up into gPanelFunctions; true when found.
bool acquirePanelService(GlobalLookup lookup);

// Render start: asks the host to prepare the instance's environment images. 0.
int renderInit(ShaderInstance* instance);

// Requests filtered lookups for the reflection and refraction images the instance's surface may
// sample (options 2 and 3). Nothing without the surface-channel service or an instance; no request
// without the image service.
void prepareEnvironmentImages(ShaderInstance* instance);

// Keeps `time` for every later host query that takes a time. 0.
int renderNewTime(ShaderInstance* instance, int frame, double time);

// The evaluation routine: shades one sample with the services the latest activation found, at the
// latest render time. Nothing without an instance or a record.
void evaluateSurface(ShaderInstance* instance, ShaderAccess* access);

// For the host's notifications the module has no use for (render clean-up, item id changes).
void ignoreCall(ShaderInstance* instance);

// The instance uses no scene items: null.
const ItemHandle* noItemsUsed(ShaderInstance* instance);

// The shader's flag word: kShaderFlags, 1026.
int shaderFlags(ShaderInstance* instance);

// Unload: the module holds nothing that needs releasing.
void moduleShutdown(void* ignored);

// "ShaderHandler" and "ShaderInterface", both "QX_Kavelmor", then an all-zero entry.
extern const ServerEntry moduleServers[3];

extern "C" KAVELMOR_EXPORT ModuleDescriptor _mod_descrip;
