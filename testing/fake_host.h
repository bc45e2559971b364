// The one fake of the host, for every test, benchmark and tool that calls the module, whether its
// code is linked in or its module file is loaded.
//
// A FakeHost holds a small scene and answers every service entry, every ShaderAccess routine and the
// panel service from it. In recording mode (the default) it logs each call with its arguments as one
// line of text, so tests can check call orders and the absence of calls. In quiet mode it logs
// nothing; the scene is then only read while shading, so many threads may shade against it at once.
//
// The host's routines take no context argument, so one FakeHost is live at a time and its routines
// answer from it. It never touches the module's globals: services() hands its tables to the shading
// functions directly, and activateShading() goes through the module's own activation.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "instance/shader_instance.h"
#include "module/host_interface.h"
#include "shading/host_services.h"

struct FakeLight {
  std::string name = "Light";
  int kind = kLightPoint;
  unsigned flags = 0;
  int shadow = kShadowRayTraced;
  Vec3 colour{1.0, 1.0, 1.0};
  Vec3 position;
  Vec3 forward{0.0, 0.0, 1.0};
  double range = 1.0;
  int falloff = 0;
  double cone = 0.5;
  double edge = 0.1;
  bool excluded = false;
  bool nullName = false;
  // The host path's answer: direction of travel and colour, or "does not reach".
  bool reaches = true;
  Vec3 hostDirection{0.0, -1.0, 0.0};
  Vec3 hostColour{1.0, 1.0, 1.0};
};

struct FakeImage {
  int width = 4;
  int height = 2;
  Vec3 colour{0.25, 0.5, 0.75};
  // When set, the spot colour at (u, v) for the spot size, instead of `colour`.
  std::function<Vec3(double u, double v, double spotSize)> colourAt;
};

// The seven tables a host hands out by name: the six shading services and "LWXPanel".
struct ServiceTables {
  ItemInfoService itemInfo{};
  LightInfoService lightInfo{};
  ObjectInfoService objectInfo{};
  ImageListService imageList{};
  SurfaceFunctionsService surfaceFunctions{};
  BackdropInfoService backdropInfo{};
  PanelService panelService{};
  // The table named `serviceName`, or null for an unknown name.
  void* find(const std::string& serviceName);
};

// The tables the host keeps for the module's shading server once it is activated.
struct ShadingServerTables {
  InstanceRoutines instance{};
  ItemRoutines item{};
  RenderRoutines render{};
  HandlerRecord handler{};
};

// The activation routine the descriptor lists for `serverClass`, or null.
ServerActivate findServer(const ModuleDescriptor& module, const char* serverClass);

class FakeHost : public ServiceTables {
 public:
  enum class Mode { kRecording, kQuiet };

  explicit FakeHost(Mode mode = Mode::kRecording);
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // ---- The scene
  std::vector<FakeLight> lights;
  Vec3 ambient{0.1, 0.1, 0.1};
  bool indirectExcluded = false, indirectGiven = false;
  Vec3 indirect{0.2, 0.2, 0.2};
  bool causticsExcluded = false, causticsGiven = false;
  Vec3 caustics{0.05, 0.05, 0.05};
  Vec3 backdrop{0.3, 0.4, 0.5};
  std::map<std::string, int> channelInts;       // absent: 0
  std::map<std::string, double> channelFloats;  // absent: null address
  std::map<std::string, int> channelImages;     // index into images; absent: null image
  std::vector<FakeImage> images;
  // What channelInt answers for a surface channel (0 when absent), and what channelImage answers (null
  // when absent).
  int channelIntOf(const std::string& channel) const;
  ImageHandle imageOf(const std::string& channel) const;
  // ShaderAccess routines beyond the scene; unset, nothing is ever hit.
  std::function<double(const Vec3& origin, const Vec3& direction)> castDistance;
  std::function<double(const Vec3& origin, const Vec3& direction, Vec3& colour)> traceColor;

  // ---- What the module asked, in recording mode: e.g. "excludesLight(obj,Key)".
  std::vector<std::string> log;
  std::vector<std::string> callsNamed(const std::string& routine) const;
  void clearLog() { log.clear(); }

  // ---- The service tables are the ServiceTables members, filled with this host's routines.
  // All six shading services at `renderTime`, as the shell hands them to the shading functions.
  HostServices services(double renderTime = 0.0) const;

  // The global lookup: logs "lookup(NAME,use)" and answers with the matching table (panelService
  // for "LWXPanel"), or null for a name in missingServices or an unknown one.
  static void* lookup(const char* serviceName, int use);
  std::vector<std::string> missingServices;

  // Activates the module's shading server with `serviceLookup` (lookup() unless given) and keeps the
  // tables it fills. The host then activates it again without services and sets the time back to 0
  // when it goes, so the module is left with nothing of this host's. The activation's result: 0 when
  // it was accepted.
  int activateShading(const ModuleDescriptor& module, GlobalLookup serviceLookup = &FakeHost::lookup);
  const ShadingServerTables& shadingServer() const { return shading_; }

  // ---- "LWXPanel": newPanel answers panelToMake; what the module handed over is kept in panelSeen.
  static const PanelHandle kPanel;
  PanelHandle panelToMake = kPanel;
  struct PanelSeen {
    const PanelControl* controls = nullptr;
    const PanelHint* hints = nullptr;
    const PanelDataDescription* data = nullptr;
    PanelGet get = nullptr;
    PanelSet set = nullptr;
    void* attachedInstance = nullptr;
    void* panelData = nullptr;
  } panelSeen;

  // A sample record with plain defaults, using this host's routines (the object handle is "obj").
  ShaderAccess makeAccess() const;
  // An instance with the module's defaults for kSurface, made without the module.
  static ShaderInstance makeInstance();

  static ItemHandle lightHandle(std::size_t index);
  static std::size_t lightIndex(ItemHandle handle);
  static const ItemHandle kObject;
  static const SurfaceHandle kSurface;       // logged without a name
  static const SurfaceHandle kOtherSurface;  // logged as "other"
  static ImageHandle imageHandle(int index);
  static int imageIndex(ImageHandle image);

  bool recording() const { return mode_ == Mode::kRecording; }
  std::string lightLabel(ItemHandle handle) const;  // the name used in the log
  static FakeHost* current;

 private:
  Mode mode_;
  ServerActivate shadingActivation_ = nullptr;
  ShadingServerTables shading_;
};

std::string formatVec(const Vec3& v);
