/*
 * Implements the host side of the panel service. The module builds panels through the static
 * table, and the host later pushes a surface's settings into the module by calling the panel's set
 * callback. Panels are owned by a mutex-guarded global list, so each handle stays valid until
 * releasePanels clears the list. Control and data rows are copied up to their zero-id terminator,
 * while the hints are kept as the module's own pointer.
 */
#include "reference_host/plugin/panel_service.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex gPanelsMutex;
std::vector<std::unique_ptr<HostPanel>> gPanels;

template <typename Row>
std::vector<Row> rowsUntilZero(const Row* rows) {
  std::vector<Row> result;
  // Copies rows up to, but not including, the first row with id 0. A null table gives an empty
  // list, and at most 1024 rows are copied.
  for (int i = 0; rows != nullptr && rows[i].id != 0 && i < 1024; ++i) result.push_back(rows[i]);
  return result;
}

PanelHandle newPanel(int kind, const PanelControl* controls) {
  auto panel = std::make_unique<HostPanel>();
  panel->kind = kind;
  panel->controls = rowsUntilZero(controls);
  // The lock guards only the shared list; the panel is filled before it is added.
  std::lock_guard<std::mutex> lock(gPanelsMutex);
  gPanels.push_back(std::move(panel));
  // The handle is the panel's own address, which stays fixed as the vector grows because the list
  // holds pointers.
  return gPanels.back().get();
}

HostPanel& panelOf(PanelHandle handle) { return *handle; }

void describeData(PanelHandle panel, const PanelDataDescription* data, PanelGet get, PanelSet set) {
  panelOf(panel).data = rowsUntilZero(data);
  panelOf(panel).get = get;
  panelOf(panel).set = set;
}
void addHints(PanelHandle panel, std::uint32_t, const PanelHint* hints) { panelOf(panel).hints = hints; }
void setPanelData(PanelHandle panel, std::uint32_t, void* data) { panelOf(panel).panelData = data; }
void attachInstance(PanelHandle panel, void* instance) { panelOf(panel).attached = instance; }

const PanelService kPanelService = [] {
  PanelService table{};
  table.newPanel = newPanel;
  table.describeData = describeData;
  table.addHints = addHints;
  table.setPanelData = setPanelData;
  table.attachInstance = attachInstance;
  return table;
}();

// Hands one value to the control whose data key is `key`, checking the declared data type.
void setControl(const HostPanel& panel, const char* key, const char* type, const void* value) {
  // Uses the first data row with this key. Its declared type must equal the given string exactly,
  // for example "float" for l_size.
  for (const PanelDataDescription& row : panel.data) {
    if (row.dataKey == nullptr || std::strcmp(row.dataKey, key) != 0) continue;
    if (row.dataType == nullptr || std::strcmp(row.dataType, type) != 0) {
      throw PanelError(std::string("the panel declares \"") + key + "\" as \"" + (row.dataType ? row.dataType : "") +
                       "\", not \"" + type + "\"");
    }
    // Data given through setPanelData takes precedence over the attached instance as the first
    // argument to set.
    void* instance = panel.panelData != nullptr ? panel.panelData : panel.attached;
    if (panel.set == nullptr || instance == nullptr) throw PanelError("the panel has no data to edit");
    // The row's id names the control to the module, and a zero result from set counts as a
    // refusal.
    if (panel.set(static_cast<ShaderInstance*>(instance), row.id, value) == 0) {
      throw PanelError(std::string("the panel refused the value for \"") + key + "\"");
    }
    return;
  }
  throw PanelError(std::string("the panel has no control for \"") + key + "\"");
}

}  // namespace

const PanelService& panelService() { return kPanelService; }

void releasePanels() {
  std::lock_guard<std::mutex> lock(gPanelsMutex);
  gPanels.clear();
}

void applySettings(const HostPanel& panel, const ShaderSettings& settings) {
  // Only the settings the scene gives are applied, always in this order. Each value goes through a
  // local of the width its data type names: int32 for "integer" and double for "float".
  if (settings.sample) {
    const std::int32_t value = *settings.sample;
    setControl(panel, "sample", "integer", &value);
  }
  if (settings.lSize) {
    const double value = *settings.lSize;
    setControl(panel, "l_size", "float", &value);
  }
  if (settings.usePrefix) {
    const std::int32_t value = *settings.usePrefix;
    setControl(panel, "use_prefix", "integer", &value);
  }
  // A string is handed over as a pointer to its characters.
  if (settings.prefix) setControl(panel, "prefix", "string", settings.prefix->c_str());
}
