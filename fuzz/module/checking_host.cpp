/*
 * Gives the module a set of host routines that check each call and then answer through the fake
 * host's scene. Each routine first reports its call to the call order, then checks its arguments,
 * then forwards to the fake's service tables or, for the per-sample routines, to the record
 * routines the scene made. CheckingHost::load, save and evaluate wrap one module routine each
 * between the order's begin and endPhase. The instance is reached through one global pointer set
 * by the constructor. evaluate also snapshots the sample record and later requires that only the
 * two result fields have changed.
 */
#include "fuzz/module/checking_host.h"

#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/finding.h"

namespace {

// Set by the CheckingHost constructor; the free routines below take no host argument, so they
// reach the host, its scene and its call order through this pointer.
CheckingHost* gHost = nullptr;
CheckingHost& host() { return *gHost; }
FakeHost& fake() { return gHost->scene; }

// FakeHost's own per-sample routines, which answer once a call has passed the checks.
ShaderAccess gFakeRoutines;

// ---- Checks shared by the routines

void called(const HostCall& call) {
  // The record is compared before the order is told. A write into the sample record made before
  // this host call is therefore caught at this call, not only after the evaluation returns.
  host().checkRecordUntouched();
  host().order.called(call);
}

void requireFinite(double value, const char* what) {
  // The value is appended to the message, so a NaN or an infinity shows up in the report.
  if (!std::isfinite(value)) reportFinding(std::string(what) + " is not finite: " + std::to_string(value));
}

// Each component is checked under the same label, so the report names the vector but not which
// component failed.
void requireFinite(const Vec3* v, const char* what) {
  if (v == nullptr) reportFinding(std::string(what) + " is a null address");
  requireFinite(v->x, what);
  requireFinite(v->y, what);
  requireFinite(v->z, what);
}

void requireTime(double time) {
  requireFinite(time, "a time");
  // Equality is exact: a time that differs from the render time by any amount, however small, is a
  // finding.
  require(time == host().renderTime, "a time other than the render time", time);
}

void requireOut(const void* address, const char* what) {
  // Only the address is checked; what it points to is left to the fake routine that writes the
  // answer.
  if (address == nullptr) reportFinding(std::string("a null address for ") + what);
}

// Every ray, and every illumination query, starts exactly at the sample.
void requireSamplePosition(const Vec3* position, const char* what) {
  requireFinite(position, what);
  const Vec3& sample = host().samplePosition();
  // There is no tolerance: a position moved off the sample by even one unit in the last place is
  // reported.
  if (!(position->x == sample.x && position->y == sample.y && position->z == sample.z)) {
    reportFinding(std::string(what) + " is not the sample's position");
  }
}

// Only the routine and the item are set; number, name and image keep their defaults, which the
// order sees as "not given".
HostCall lightCall(HostRoutine routine, ItemHandle light) { return HostCall{routine, light}; }

// ---- "LW Item Info 3"
ItemHandle firstItemOfKind(int kind, ItemHandle parent) {
  // The parent goes into the item slot and the kind into number, so the order can tell apart the
  // different firstItemOfKind calls it expects.
  called(HostCall{HostRoutine::kFirstItemOfKind, parent, kind});
  return fake().itemInfo.firstItemOfKind(kind, parent);
}
ItemHandle nextItemOf(ItemHandle item) {
  called(lightCall(HostRoutine::kNextItemOf, item));
  return fake().itemInfo.nextItemOf(item);
}
const char* nameOfItem(ItemHandle item) {
  called(lightCall(HostRoutine::kNameOfItem, item));
  return fake().itemInfo.nameOfItem(item);
}
void itemVector(ItemHandle item, int code, double time, Vec3* vector) {
  // The vector code is recorded as number, so the order can check which vector the module asks for
  // at this step.
  called(HostCall{HostRoutine::kItemVector, item, code});
  requireTime(time);
  requireOut(vector, "itemVector's vector");
  fake().itemInfo.itemVector(item, code, time, vector);
}

// ---- "LW Light Info 3"
void ambientColor(double time, Vec3* colour) {
  called(HostCall{HostRoutine::kAmbientColor});
  requireTime(time);
  requireOut(colour, "ambientColor's colour");
  fake().lightInfo.ambientColor(time, colour);
}
int kindOfLight(ItemHandle light) {
  called(lightCall(HostRoutine::kKindOfLight, light));
  return fake().lightInfo.kindOfLight(light);
}
void emittedColor(ItemHandle light, double time, Vec3* colour) {
  called(lightCall(HostRoutine::kEmittedColor, light));
  requireTime(time);
  requireOut(colour, "emittedColor's colour");
  fake().lightInfo.emittedColor(light, time, colour);
}
int shadowKind(ItemHandle light) {
  called(lightCall(HostRoutine::kShadowKind, light));
  return fake().lightInfo.shadowKind(light);
}
void spotCone(ItemHandle light, double time, double* cone, double* edge) {
  called(lightCall(HostRoutine::kSpotCone, light));
  requireTime(time);
  requireOut(cone, "spotCone's cone");
  requireOut(edge, "spotCone's edge");
  fake().lightInfo.spotCone(light, time, cone, edge);
}
unsigned lightFlagBits(ItemHandle light) {
  called(lightCall(HostRoutine::kLightFlagBits, light));
  return fake().lightInfo.lightFlagBits(light);
}
double rangeOfLight(ItemHandle light, double time) {
  called(lightCall(HostRoutine::kRangeOfLight, light));
  requireTime(time);
  return fake().lightInfo.rangeOfLight(light, time);
}
int falloffKind(ItemHandle light) {
  called(lightCall(HostRoutine::kFalloffKind, light));
  return fake().lightInfo.falloffKind(light);
}

// ---- "LW Object Info 4"
int excludesLight(ItemHandle object, ItemHandle light) {
  // The light, not the object, is recorded as the item, because the order follows the light loop.
  // The object must be the sample's object.
  called(lightCall(HostRoutine::kExcludesLight, light));
  require(object == FakeHost::kObject, "excludesLight asked about another object than the sample's");
  return fake().objectInfo.excludesLight(object, light);
}

// ---- "LW Image List 3"
int requestSpotFiltering(ImageHandle image) {
  // The image goes into the image slot, so the order can match this call against the image it
  // expects next.
  called(HostCall{HostRoutine::kRequestSpotFiltering, nullptr, 0, nullptr, image});
  return fake().imageList.requestSpotFiltering(image);
}
void imageDimensions(ImageHandle image, int* width, int* height) {
  called(HostCall{HostRoutine::kImageDimensions, nullptr, 0, nullptr, image});
  requireOut(width, "imageDimensions' width");
  requireOut(height, "imageDimensions' height");
  fake().imageList.imageDimensions(image, width, height);
}
void spotColor(ImageHandle image, double x, double y, double spotSize, int blend, Vec3* colour) {
  called(HostCall{HostRoutine::kSpotColor, nullptr, 0, nullptr, image});
  // Both coordinates may lie on the closed range's ends: x = 0.0 and x = 1.0 pass, while 1.0000001
  // is reported.
  require(x >= 0.0 && x <= 1.0, "spotColor's x is not within [0, 1]", x);
  require(y >= 0.0 && y <= 1.0, "spotColor's y is not within [0, 1]", y);
  require(std::isfinite(spotSize) && spotSize > 0.0, "spotColor's spot size is not a positive number", spotSize);
  // Only kSpotBlendFiltered is accepted as the blend mode.
  require(blend == kSpotBlendFiltered, "spotColor's blend is not 1");
  requireOut(colour, "spotColor's colour");
  fake().imageList.spotColor(image, x, y, spotSize, blend, colour);
}

// ---- "Surface Functions 2"
void requireSurface(SurfaceHandle surface) {
  // Every surface channel read must name the instance's own surface, FakeHost::kSurface.
  require(surface == FakeHost::kSurface, "a surface channel read of another surface than the instance's");
}
int channelInt(SurfaceHandle surface, const char* channel) {
  // The channel name is recorded in the name slot, so the order can check which channel is read at
  // each step.
  called(HostCall{HostRoutine::kChannelInt, nullptr, 0, channel});
  requireSurface(surface);
  return fake().surfaceFunctions.channelInt(surface, channel);
}
const double* channelFloat(SurfaceHandle surface, const char* channel) {
  called(HostCall{HostRoutine::kChannelFloat, nullptr, 0, channel});
  requireSurface(surface);
  return fake().surfaceFunctions.channelFloat(surface, channel);
}
ImageHandle channelImage(SurfaceHandle surface, const char* channel) {
  called(HostCall{HostRoutine::kChannelImage, nullptr, 0, channel});
  requireSurface(surface);
  return fake().surfaceFunctions.channelImage(surface, channel);
}

// ---- "LW Backdrop Info 2"
void backdropColor(double time, const Vec3* direction, Vec3* colour) {
  called(HostCall{HostRoutine::kBackdropColor});
  requireTime(time);
  requireFinite(direction, "backdropColor's direction");
  requireOut(colour, "backdropColor's colour");
  fake().backdropInfo.backdropColor(time, direction, colour);
}

// ---- The per-sample record's routines
int lightAtPoint(ItemHandle light, const Vec3* position, Vec3* direction, Vec3* colour) {
  // Answers come from gFakeRoutines, the scene's per-sample routines, rather than from fake()'s
  // service tables.
  called(lightCall(HostRoutine::kLightAtPoint, light));
  requireSamplePosition(position, "lightAtPoint's position");
  requireOut(direction, "lightAtPoint's direction");
  requireOut(colour, "lightAtPoint's colour");
  // For the pseudo-lights the direction carries the shading normal.
  if (light == kIndirectLight || light == kCausticsLight) requireFinite(direction, "a pseudo-light's normal");
  return gFakeRoutines.lightAtPoint(light, position, direction, colour);
}
double traceColor(const Vec3* origin, const Vec3* direction, Vec3* colour) {
  called(HostCall{HostRoutine::kTraceColor});
  requireSamplePosition(origin, "traceColor's origin");
  requireFinite(direction, "traceColor's direction");
  requireOut(colour, "traceColor's colour");
  // The fake answers first. The order only learns the length afterwards, since the call itself was
  // already reported before the arguments were checked.
  const double length = gFakeRoutines.traceColor(origin, direction, colour);
  host().order.traced(length);
  return length;
}
double castDistance(const Vec3* origin, const Vec3* direction) {
  called(HostCall{HostRoutine::kCastDistance});
  requireSamplePosition(origin, "a shadow ray's origin");
  requireFinite(direction, "a shadow ray's direction");
  // The squared length is compared with a tolerance of 1e-9. For example, (0.6, 0.8, 0) gives 1.0
  // and passes, while (1, 1, 0) gives 2 and is reported with its length, about 1.414.
  const double squared = direction->x * direction->x + direction->y * direction->y + direction->z * direction->z;
  require(std::fabs(squared - 1.0) <= 1e-9, "a shadow ray's direction is not of unit length", std::sqrt(squared));
  return gFakeRoutines.castDistance(origin, direction);
}

// ---- "LWXPanel"
PanelHandle newPanel(int kind, const PanelControl* controls) {
  // The panel kind is recorded as number for the order.
  called(HostCall{HostRoutine::kNewPanel, nullptr, kind});
  require(controls != nullptr, "newPanel without controls");
  return fake().panelService.newPanel(kind, controls);
}
void describeData(PanelHandle panel, const PanelDataDescription* data, PanelGet get, PanelSet set) {
  called(HostCall{HostRoutine::kDescribeData});
  require(panel == FakeHost::kPanel && data != nullptr && get != nullptr && set != nullptr,
          "describeData without a panel, data or callbacks");
  fake().panelService.describeData(panel, data, get, set);
}
void addHints(PanelHandle panel, std::uint32_t id, const PanelHint* hints) {
  // The hint id is kept as number, so the order can see which id the hints are for.
  called(HostCall{HostRoutine::kAddHints, nullptr, static_cast<int>(id)});
  require(panel == FakeHost::kPanel && hints != nullptr, "addHints without a panel or hints");
  fake().panelService.addHints(panel, id, hints);
}
void setPanelData(PanelHandle panel, std::uint32_t id, void* data) {
  called(HostCall{HostRoutine::kSetPanelData, nullptr, static_cast<int>(id)});
  require(panel == FakeHost::kPanel && data != nullptr, "setPanelData without a panel or data");
  fake().panelService.setPanelData(panel, id, data);
}
void attachInstance(PanelHandle panel, void* instance) {
  called(HostCall{HostRoutine::kAttachInstance});
  require(panel == FakeHost::kPanel && instance != nullptr, "attachInstance without a panel or instance");
  fake().panelService.attachInstance(panel, instance);
}

// ---- The tables the module is given
struct CheckingTables : ServiceTables {
  // Each service's slots are filled with the checking routines above. The brace list for lightInfo
  // is assigned by position, so it must follow that struct's member order.
  CheckingTables() {
    lightInfo = {ambientColor, kindOfLight,   emittedColor, shadowKind,
                 spotCone,     lightFlagBits, rangeOfLight, falloffKind};
    backdropInfo.backdropColor = backdropColor;
    itemInfo.firstItemOfKind = firstItemOfKind;
    itemInfo.nextItemOf = nextItemOf;
    itemInfo.nameOfItem = nameOfItem;
    itemInfo.itemVector = itemVector;
    objectInfo.excludesLight = excludesLight;
    imageList.requestSpotFiltering = requestSpotFiltering;
    imageList.imageDimensions = imageDimensions;
    imageList.spotColor = spotColor;
    surfaceFunctions.channelInt = channelInt;
    surfaceFunctions.channelFloat = channelFloat;
    surfaceFunctions.channelImage = channelImage;
    panelService.newPanel = newPanel;
    panelService.describeData = describeData;
    panelService.addHints = addHints;
    panelService.setPanelData = setPanelData;
    panelService.attachInstance = attachInstance;
  }
};
// CheckingHost::lookup answers from this table, so every service the module obtains routes through
// the checks.
CheckingTables gTables;

// ---- Transfers
int transferIn(void* stream, void* buffer, std::int32_t byteCount) {
  // The byte count is recorded as number, so the order can check the size of each transfer in
  // turn.
  called(HostCall{HostRoutine::kTransfer, nullptr, byteCount});
  requireOut(buffer, "a transfer's buffer");
  return TransferStream::load(stream, buffer, byteCount);
}
int transferOut(void* stream, void* buffer, std::int32_t byteCount) {
  called(HostCall{HostRoutine::kTransfer, nullptr, byteCount});
  requireOut(buffer, "a transfer's buffer");
  return TransferStream::save(stream, buffer, byteCount);
}

// Where the module may write in the record: replaceFraction and replaceColor, back to back.
constexpr std::size_t kResultsFrom = offsetof(ShaderAccess, replaceFraction);
// The writable window spans replaceFraction followed by replaceColor: one double plus one Vec3.
constexpr std::size_t kResultsTo = offsetof(ShaderAccess, replaceColor) + sizeof(Vec3);
// This assertion requires the two result fields to be adjacent; any gap between them would
// otherwise be exempt from the byte comparison in evaluate.
static_assert(kResultsFrom + sizeof(double) == offsetof(ShaderAccess, replaceColor));

}  // namespace

CheckingHost::CheckingHost() {
  // A second instance is reported as a finding and then takes over the global pointer.
  if (gHost != nullptr) reportFinding("a second checking host");
  gHost = this;
  // Copies the scene's per-sample routines, so lightAtPoint, traceColor and castDistance answer
  // from this host's scene.
  gFakeRoutines = scene.makeAccess();
}

void* CheckingHost::lookup(const char* serviceName, int use) {
  // The use goes into number and the service name into name; the answer is whatever gTables.find
  // gives for that name.
  called(HostCall{HostRoutine::kLookup, nullptr, use, serviceName});
  return gTables.find(serviceName);
}

void CheckingHost::load(const InstanceRoutines& routines, ShaderInstance* instance,
                        const std::vector<std::uint8_t>& bytes) {
  TransferStream stream;
  stream.bytes = bytes;
  // The state ties the stream to transferIn, so every read the module makes passes through the
  // order check.
  const TransferState state = stream.state(transferIn);
  // beginTransfer must come before the module's routine runs, and endPhase after it. Any transfer
  // made outside this window is a finding.
  order.beginTransfer();
  require(routines.load(instance, &state) == 0, "the load routine did not answer 0");
  order.endPhase();
}

std::vector<std::uint8_t> CheckingHost::save(const InstanceRoutines& routines, ShaderInstance* instance) {
  TransferStream stream;
  // Mirrors load, but with transferOut; the bytes the module wrote end up in stream.bytes and are
  // returned.
  const TransferState state = stream.state(transferOut);
  order.beginTransfer();
  require(routines.save(instance, &state) == 0, "the save routine did not answer 0");
  order.endPhase();
  return stream.bytes;
}

void CheckingHost::evaluate(EvaluateRoutine evaluate, ShaderInstance* instance, const SampleRecord& sample,
                            const SampleFacts& facts) {
  // Every byte the host does not set is a pattern, so that a write anywhere shows.
  ShaderAccess record;
  std::memset(static_cast<void*>(&record), 0xA5, sizeof record);
  // Only the fields set from here on overwrite the pattern. The snapshot is taken after all of
  // them, so every byte, padding included, has a known value.
  record.position = sample.position;
  record.rayOrigin = sample.rayOrigin;
  record.objectId = FakeHost::kObject;
  record.normal = sample.normal;
  record.baseColor = sample.baseColor;
  record.luminosity = sample.luminosity;
  record.diffuse = sample.diffuse;
  record.specular = sample.specular;
  record.mirror = sample.mirror;
  record.transparency = sample.transparency;
  record.refractiveIndex = sample.refractiveIndex;
  record.highlightRoughness = sample.highlightRoughness;
  record.highlightTint = sample.highlightTint;
  record.filterTint = sample.filterTint;
  record.lightAtPoint = lightAtPoint;
  record.traceColor = traceColor;
  record.castDistance = castDistance;

  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  recordBefore_.assign(bytes, bytes + sizeof record);
  // Together these make requireSamplePosition and checkRecordUntouched active for the length of
  // this evaluation only.
  samplePosition_ = sample.position;
  watched_ = &record;
  // The order must know the sample's facts before the module's first host call, because they
  // decide which steps are allowed.
  order.beginEvaluation(facts);
  evaluate(instance, &record);
  watched_ = nullptr;
  order.endPhase();

  // Every byte outside [kResultsFrom, kResultsTo) is compared, and the first differing index is
  // reported.
  for (std::size_t i = 0; i < sizeof record; ++i) {
    if (i >= kResultsFrom && i < kResultsTo) continue;
    require(bytes[i] == recordBefore_[i], "the evaluation wrote into the sample record at byte", i);
  }
  // The fraction must be exactly 1.0; a value such as 0.999 is a finding.
  require(record.replaceFraction == 1.0, "replaceFraction is not 1.0");
  requireFinite(&record.replaceColor, "the sample's colour");
}

void CheckingHost::checkRecordUntouched() const {
  // Outside an evaluation there is no record to watch, so the calls made during load, save and
  // panel setup skip this check.
  if (watched_ == nullptr) return;
  require(std::memcmp(watched_, recordBefore_.data(), recordBefore_.size()) == 0,
          "the sample record was written while the evaluation was still asking the host");
}
