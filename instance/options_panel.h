// The options panel: the four-control panel described to the host's "LWXPanel" service, and the two
// callbacks that map the panel's control ids to the fields of one ShaderInstance. The panel server's
// activation (module/) builds it; the host draws it and calls the callbacks.
#pragma once

#include <cstdint>

#include "instance/shader_instance.h"
#include "module/host_interface.h"

// Control ids, shared by the three tables and both callbacks.
inline constexpr std::uint32_t kControlSample = 0x8001;
inline constexpr std::uint32_t kControlLightSize = 0x8002;
inline constexpr std::uint32_t kControlUsePrefix = 0x8003;
inline constexpr std::uint32_t kControlPrefix = 0x8004;

// The host's hint codes, each followed in the hint list by its arguments. What each code means is the
// host's business; the names describe only the words that follow them in the list.
inline constexpr PanelHint kHintCaption = 0x3D000B03;       // 0, the caption text's address, 0
inline constexpr PanelHint kHintControlValue = 0x3D014002;  // a control id and a value
inline constexpr PanelHint kHintControlGroup = 0x3D01F984;  // control ids, each followed by three 0 words

inline constexpr int kPanelHintCount = 19;

extern const PanelControl panelControls[5];
extern const PanelDataDescription panelDataDescription[5];
extern const PanelHint panelHints[kPanelHintCount];

// A new panel editing `instance`, made through `panels` (the "LWXPanel" table): the control table,
// then the hints, the data description with the two callbacks, the instance and the panel data,
// once each in that order. Null without the service, without an instance, or when the host makes
// no panel. The panel belongs to the host.
PanelHandle buildPanel(const PanelService* panels, ShaderInstance* instance);

// The address of the instance's field for a control id, or null for an unknown id.
void* panelGet(ShaderInstance* instance, std::uint32_t id);

// Stores the value at `value` in the field for a control id: 1 for a known id, 0 otherwise (and
// for a null value, which changes nothing). A prefix is cut to 16 characters and zero-filled.
int panelSet(ShaderInstance* instance, std::uint32_t id, const void* value);
