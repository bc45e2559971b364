/*
 * Follows the calls a module makes to the fake host and reports the first one out of order, as a
 * finding with the most recent calls attached. A phase begins through one of the begin methods,
 * which requires the last phase to have ended. Each call passes through called(), which checks it
 * against the current step and moves to the next step. That next step often depends on the fake
 * scene's lights, channels and images, or on the sample facts. The light loop, indirect light,
 * caustics, refraction and reflection are then walked in that order. endPhase() requires that the
 * model reached its end, and a ring buffer of recent calls feeds every report.
 */
#include "fuzz/module/call_order.h"

#include <cstring>

#include "fuzz/finding.h"

namespace {

// Activation must look these six services up in exactly this order, each with number 0, and count_
// indexes the table.
constexpr const char* kServices[] = {"LW Item Info 3",  "LW Light Info 3",     "LW Object Info 4",
                                     "LW Image List 3", "Surface Functions 2", "LW Backdrop Info 2"};
// A load or save makes four transfers whose numbers must match these sizes in order.
constexpr int kTransferSizes[] = {4, 8, 4, 17};

const char* routineName(HostRoutine routine) {
  static const char* const kNames[] = {
      "lookup",          "transfer",        "newPanel",
      "addHints",        "describeData",    "attachInstance",
      "setPanelData",    "firstItemOfKind", "nextItemOf",
      "nameOfItem",      "itemVector",      "ambientColor",
      "kindOfLight",     "emittedColor",    "shadowKind",
      "spotCone",        "lightFlagBits",   "rangeOfLight",
      "falloffKind",     "excludesLight",   "requestSpotFiltering",
      "imageDimensions", "spotColor",       "channelInt",
      "channelFloat",    "channelImage",    "backdropColor",
      "lightAtPoint",    "traceColor",      "castDistance",
  };
  // The table length must equal the last enum value plus one, so the names and the enum stay in
  // step at compile time.
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<int>(HostRoutine::kCastDistance) + 1);
  return kNames[static_cast<int>(routine)];
}

// A call with no name never matches, so strcmp is never handed a null pointer.
bool named(const HostCall& call, const char* name) { return call.name != nullptr && std::strcmp(call.name, name) == 0; }

// Options codes 2 and 3 are the ones whose surroundings can end at an image, so render-init asks
// for an image only for those.
bool samplesImage(int code) { return code == 2 || code == 3; }

}  // namespace

// Phases never nest: beginning one while another is open is a finding, and count_ restarts for the
// new phase.
void CallOrder::begin(Step step) {
  if (step_ != Step::kIdle) reportFinding("the host began a phase before the last one ended");
  step_ = step;
  count_ = 0;
}

void CallOrder::beginActivation() { begin(Step::kLookups); }
void CallOrder::beginTransfer() { begin(Step::kTransfers); }
void CallOrder::beginPanelActivation() { begin(Step::kPanelLookup); }
void CallOrder::beginRenderInit() { begin(Step::kInitReflectionCode); }

// The sample facts are kept for settle(), which uses them to decide whether refraction and
// reflection ask anything.
void CallOrder::beginEvaluation(const SampleFacts& sample) {
  begin(Step::kFirstLight);
  sample_ = sample;
}

// settle() runs first because the last steps may need no call at all. Clearing calls_ empties the
// trail for the next phase.
void CallOrder::endPhase() {
  settle();
  if (step_ != Step::kDone && step_ != Step::kIdle) {
    reportFinding("the module returned before making every call it must; the latest calls:" + latestCalls());
  }
  step_ = Step::kIdle;
  calls_ = 0;
}

// Each call is recorded before it is checked, so a report's trail ends with the call that broke
// the order.
void CallOrder::expect(bool allowed, const HostCall& call, const char* expected) {
  trail_[calls_++ % trail_.size()] = call;
  if (allowed) return;
  reportFinding(std::string("call out of order: expected ") + expected + ", got " + describe(call) +
                "; the latest calls:" + latestCalls());
}

// If trail_ held 8 calls and 10 were made, first would be 2, and indices 2 to 9 would be printed
// from slots 2 to 7, then 0 and 1.
std::string CallOrder::latestCalls() const {
  std::string text;
  const std::size_t first = calls_ > trail_.size() ? calls_ - trail_.size() : 0;
  for (std::size_t i = first; i < calls_; ++i) text += "\n    " + describe(trail_[i % trail_.size()]);
  return calls_ == 0 ? " (none)" : text;
}

bool CallOrder::lightIs(const HostCall& call, HostRoutine routine) const {
  return call.routine == routine && call.item == light_;
}

const FakeLight& CallOrder::light() const { return scene_.lights[FakeHost::lightIndex(light_)]; }

// Only a light that is not excluded, whose shadows are ray-traced, and which takes the module's
// own path casts its own shadow rays; a light flagged nullName is judged with a null name.
bool CallOrder::castsOwnShadowRays(std::size_t index) const {
  const FakeLight& light = scene_.lights[index];
  if (light.excluded || light.shadow != kShadowRayTraced) return false;
  return takesOwnPath(light.kind, light.nullName ? nullptr : light.name.c_str());
}

// The own path needs sample at least 1 and a light that is not distant, area or linear. When the
// prefix filter is on, the prefix must also admit the name.
bool CallOrder::takesOwnPath(int kind, const char* name) const {
  const bool kindEligible = kind != kLightDistant && kind != kLightArea && kind != kLightLinear;
  const bool nameAdmitted = settings_.usePrefix() == 0 || prefixAdmits(settings_.prefix(), name);
  return settings_.sample() >= 1 && kindEligible && nameAdmitted;
}

// A null handle ends the light loop and moves on to indirect light; otherwise the light's kind is
// cached for the later branches.
void CallOrder::lightLoopAt(ItemHandle light) {
  if (light == nullptr) {
    step_ = Step::kIndirectExcluded;
    return;
  }
  light_ = light;
  kind_ = this->light().kind;
  step_ = Step::kExcluded;
}

void CallOrder::choosePath(const char* name) { step_ = takesOwnPath(kind_, name) ? Step::kOwnKind : Step::kHostLight; }

// After the last light, the next index is past the end, so the loop ends with a null handle.
void CallOrder::afterLight() {
  const std::size_t next = FakeHost::lightIndex(light_) + 1;
  lightLoopAt(next < scene_.lights.size() ? FakeHost::lightHandle(next) : nullptr);
}

// channels_ keeps a pointer, which stays valid because settle() passes its static channel sets.
void CallOrder::beginSurroundings(const Channels& channels, Step after) {
  channels_ = &channels;
  afterSurroundings_ = after;
  step_ = Step::kSourceCode;
}

// Code 0 asks for the backdrop, 1 and 3 trace first, and 2 goes straight to the image; any other
// code asks nothing more.
void CallOrder::sourceChosen(int code) {
  code_ = code;
  if (code == 0) {
    step_ = Step::kBackdrop;
  } else if (code == 1 || code == 3) {
    step_ = Step::kTrace;
  } else if (code == 2) {
    step_ = Step::kImage;
  } else {
    afterSurroundings();
  }
}

void CallOrder::afterSurroundings() { step_ = afterSurroundings_; }

// Steps that make no call of their own: whether refraction and reflection ask anything at all.
void CallOrder::settle() {
  // Refraction is settled before reflection, and the two ifs run in sequence, so a sample that
  // refracts nothing falls through to the reflection check in the same call.
  static const Channels kRefraction{"RefractionOptions", "RefractionImage", "RefractionSeamAngle"};
  static const Channels kReflection{"ReflectionOptions", "ReflectionImage", "ReflectionSeamAngle"};
  if (step_ == Step::kRefraction) {
    if (sample_.refracts) {
      beginSurroundings(kRefraction, Step::kReflection);
    } else {
      step_ = Step::kReflection;
    }
  }
  if (step_ == Step::kReflection) {
    if (sample_.mirrors) {
      beginSurroundings(kReflection, Step::kDone);
    } else {
      step_ = Step::kDone;
    }
  }
}

// Under code 3, a negative traced length sends the order on to the image channel; any other code
// or length ends the surroundings.
void CallOrder::traced(double length) {
  if (step_ != Step::kTraced) reportFinding("a traced length arrived when none was asked for");
  if (code_ == 3 && length < 0.0) {
    step_ = Step::kImage;
  } else {
    afterSurroundings();
  }
}

// Settling first means a refraction or reflection step that asks nothing never meets a real call.
void CallOrder::called(const HostCall& call) {
  settle();
  const HostRoutine r = call.routine;
  switch (step_) {
    case Step::kIdle:
    case Step::kDone:
      expect(false, call, "no call");
      break;

    // ---- Activation of the shading server
    case Step::kLookups:
      expect(r == HostRoutine::kLookup && named(call, kServices[count_]) && call.number == 0, call, kServices[count_]);
      // After the sixth lookup the activation is complete.
      if (++count_ == 6) step_ = Step::kDone;
      break;

    // ---- A load or a save
    case Step::kTransfers:
      expect(r == HostRoutine::kTransfer && call.number == kTransferSizes[count_], call, "the next transfer");
      if (++count_ == 4) step_ = Step::kDone;
      break;

    // ---- The panel
    case Step::kPanelLookup:
      // The panel phase is a fixed chain of six calls, each with the number or routine this step
      // requires.
      expect(r == HostRoutine::kLookup && named(call, "LWXPanel") && call.number == 0, call, "lookup(LWXPanel)");
      step_ = Step::kNewPanel;
      break;
    case Step::kNewPanel:
      expect(r == HostRoutine::kNewPanel && call.number == kPanelKind, call, "newPanel(1)");
      step_ = Step::kAddHints;
      break;
    case Step::kAddHints:
      expect(r == HostRoutine::kAddHints && call.number == static_cast<int>(kWholePanel), call, "addHints");
      step_ = Step::kDescribeData;
      break;
    case Step::kDescribeData:
      expect(r == HostRoutine::kDescribeData, call, "describeData");
      step_ = Step::kAttachInstance;
      break;
    case Step::kAttachInstance:
      expect(r == HostRoutine::kAttachInstance, call, "attachInstance");
      step_ = Step::kSetPanelData;
      break;
    case Step::kSetPanelData:
      expect(r == HostRoutine::kSetPanelData && call.number == static_cast<int>(kWholePanel), call, "setPanelData");
      step_ = Step::kDone;
      break;

    // ---- Render-init: both option codes, then the image of each that samples one
    case Step::kInitReflectionCode:
      // Render-init reads the reflection code, then the refraction code, and queues the image of
      // each code that samples one.
      expect(r == HostRoutine::kChannelInt && named(call, "ReflectionOptions"), call, "channelInt(ReflectionOptions)");
      initImages_.clear();
      if (samplesImage(scene_.channelIntOf("ReflectionOptions"))) initImages_.push_back("ReflectionImage");
      step_ = Step::kInitRefractionCode;
      break;
    case Step::kInitRefractionCode:
      expect(r == HostRoutine::kChannelInt && named(call, "RefractionOptions"), call, "channelInt(RefractionOptions)");
      if (samplesImage(scene_.channelIntOf("RefractionOptions"))) initImages_.push_back("RefractionImage");
      step_ = initImages_.empty() ? Step::kDone : Step::kInitImage;
      break;
    case Step::kInitImage:
      expect(r == HostRoutine::kChannelImage && named(call, initImages_.front()), call, initImages_.front());
      image_ = scene_.imageOf(initImages_.front());
      initImages_.erase(initImages_.begin());
      // With no image found, requestSpotFiltering is not expected, and the next queued image, if
      // any, comes next.
      step_ = image_ != nullptr ? Step::kInitRequest : initImages_.empty() ? Step::kDone : Step::kInitImage;
      break;
    case Step::kInitRequest:
      expect(r == HostRoutine::kRequestSpotFiltering && call.image == image_, call, "requestSpotFiltering");
      step_ = initImages_.empty() ? Step::kDone : Step::kInitImage;
      break;

    // ---- The evaluation: the light loop
    case Step::kFirstLight:
      expect(r == HostRoutine::kFirstItemOfKind && call.number == kItemKindLight && call.item == nullptr, call,
             "firstItemOfKind(1, null)");
      // An empty light list skips the loop and goes straight to indirect light.
      lightLoopAt(scene_.lights.empty() ? nullptr : FakeHost::lightHandle(0));
      break;
    case Step::kExcluded:
      expect(lightIs(call, HostRoutine::kExcludesLight), call, "excludesLight of the light");
      // An excluded light asks nothing more before nextItemOf.
      step_ = light().excluded ? Step::kNextLight : Step::kKind;
      break;
    case Step::kKind:
      expect(lightIs(call, HostRoutine::kKindOfLight), call, "kindOfLight");
      step_ = Step::kFlags;
      break;
    case Step::kFlags:
      expect(lightIs(call, HostRoutine::kLightFlagBits), call, "lightFlagBits");
      // The light's name is asked only while the prefix filter is on; otherwise the path is chosen
      // with a null name.
      if (settings_.usePrefix() != 0) {
        step_ = Step::kName;
      } else {
        choosePath(nullptr);
      }
      break;
    case Step::kName:
      expect(lightIs(call, HostRoutine::kNameOfItem), call, "nameOfItem (the prefix filter is on)");
      choosePath(light().nullName ? nullptr : light().name.c_str());
      break;
    case Step::kHostLight:
      expect(lightIs(call, HostRoutine::kLightAtPoint), call, "lightAtPoint (the host path)");
      step_ = Step::kNextLight;
      break;

    // ---- The own path: the light model, then the shadow
    case Step::kOwnKind:
      expect(lightIs(call, HostRoutine::kKindOfLight), call, "kindOfLight (the own path)");
      step_ = Step::kOwnEmitted;
      break;
    case Step::kOwnEmitted:
      expect(lightIs(call, HostRoutine::kEmittedColor), call, "emittedColor");
      step_ = Step::kOwnPosition;
      break;
    case Step::kOwnPosition:
      expect(lightIs(call, HostRoutine::kItemVector) && call.number == kVectorWorldPosition, call,
             "itemVector(world position)");
      step_ = Step::kOwnAxis;
      break;
    case Step::kOwnAxis:
      expect(lightIs(call, HostRoutine::kItemVector) && call.number == kVectorForwardAxis, call,
             "itemVector(forward axis)");
      // Distant lights skip range and falloff, and only spot lights go on to ask for the cone.
      step_ = kind_ == kLightDistant ? Step::kOwnShadow : Step::kOwnRange;
      break;
    case Step::kOwnRange:
      expect(lightIs(call, HostRoutine::kRangeOfLight), call, "rangeOfLight");
      step_ = Step::kOwnFalloff;
      break;
    case Step::kOwnFalloff:
      expect(lightIs(call, HostRoutine::kFalloffKind), call, "falloffKind");
      step_ = kind_ == kLightSpot ? Step::kOwnCone : Step::kOwnShadow;
      break;
    case Step::kOwnCone:
      expect(lightIs(call, HostRoutine::kSpotCone), call, "spotCone");
      step_ = Step::kOwnShadow;
      break;
    case Step::kOwnShadow:
      expect(lightIs(call, HostRoutine::kShadowKind), call, "shadowKind");
      // Without ray-traced shadows, the own path ends with the host's lightAtPoint instead of
      // casting rays.
      step_ = light().shadow == kShadowRayTraced ? Step::kOwnCentre : Step::kOwnHostLight;
      break;
    case Step::kOwnCentre:
      expect(lightIs(call, HostRoutine::kItemVector) && call.number == kVectorWorldPosition, call,
             "itemVector(world position) for the light's square");
      step_ = Step::kOwnCasts;
      // count_ restarts here to count this light's shadow rays.
      count_ = 0;
      break;
    case Step::kOwnCasts: {
      // At most sample² rays: a cell whose point is the sample itself, or beyond the range of
      // doubles, casts none.
      const long long most = static_cast<long long>(settings_.sample()) * settings_.sample();
      // With sample 4, up to 16 castDistance calls are accepted, and the 17th is a finding.
      if (r == HostRoutine::kCastDistance) {
        expect(count_ < most, call, "no more than sample² shadow rays");
        ++count_;
      } else {
        expect(lightIs(call, HostRoutine::kNextItemOf), call, "castDistance or nextItemOf");
        // nextItemOf closes the casting and moves the loop to the next light.
        afterLight();
      }
      break;
    }
    case Step::kOwnHostLight:
      expect(lightIs(call, HostRoutine::kLightAtPoint), call, "lightAtPoint (own path, shadows not ray-traced)");
      step_ = Step::kNextLight;
      break;
    case Step::kNextLight:
      expect(lightIs(call, HostRoutine::kNextItemOf), call, "nextItemOf");
      afterLight();
      break;

    // ---- Ambient or indirect light, caustics
    case Step::kIndirectExcluded:
      expect(r == HostRoutine::kExcludesLight && call.item == kIndirectLight, call, "excludesLight(indirect)");
      // An excluded indirect light falls back to the ambient colour, and indirect light that is
      // given skips the ambient step.
      step_ = scene_.indirectExcluded ? Step::kAmbient : Step::kIndirect;
      break;
    case Step::kIndirect:
      expect(r == HostRoutine::kLightAtPoint && call.item == kIndirectLight, call, "lightAtPoint(indirect)");
      step_ = scene_.indirectGiven ? Step::kCausticsExcluded : Step::kAmbient;
      break;
    case Step::kAmbient:
      expect(r == HostRoutine::kAmbientColor, call, "ambientColor");
      step_ = Step::kCausticsExcluded;
      break;
    case Step::kCausticsExcluded:
      expect(r == HostRoutine::kExcludesLight && call.item == kCausticsLight, call, "excludesLight(caustics)");
      // Excluded caustics go straight on to refraction.
      step_ = scene_.causticsExcluded ? Step::kRefraction : Step::kCaustics;
      break;
    case Step::kCaustics:
      expect(r == HostRoutine::kLightAtPoint && call.item == kCausticsLight, call, "lightAtPoint(caustics)");
      step_ = Step::kRefraction;
      break;

    // ---- Refraction, then reflection: the source code and what it asks for
    case Step::kSourceCode:
      expect(r == HostRoutine::kChannelInt && named(call, channels_->options), call, channels_->options);
      sourceChosen(scene_.channelIntOf(channels_->options));
      break;
    case Step::kBackdrop:
      expect(r == HostRoutine::kBackdropColor, call, "backdropColor");
      afterSurroundings();
      break;
    case Step::kTrace:
      expect(r == HostRoutine::kTraceColor, call, "traceColor");
      step_ = Step::kTraced;
      break;
    case Step::kTraced:
      // After traceColor the model waits for traced(), so any call here is out of order.
      expect(false, call, "the traced length first");
      break;
    case Step::kImage:
      expect(r == HostRoutine::kChannelImage && named(call, channels_->image), call, channels_->image);
      image_ = scene_.imageOf(channels_->image);
      step_ = Step::kSeamAngle;
      break;
    case Step::kSeamAngle:
      expect(r == HostRoutine::kChannelFloat && named(call, channels_->seamAngle), call, channels_->seamAngle);
      // Without an image, its dimensions are not asked and the surroundings end.
      if (image_ != nullptr) {
        step_ = Step::kDimensions;
      } else {
        afterSurroundings();
      }
      break;
    case Step::kDimensions: {
      expect(r == HostRoutine::kImageDimensions && call.image == image_, call, "imageDimensions");
      const FakeImage& image = scene_.images.at(FakeHost::imageIndex(image_));
      // An image with no texels ends the surroundings without a spot lookup.
      if (image.width >= 1 && image.height >= 1) {
        step_ = Step::kSpot;
      } else {
        afterSurroundings();
      }
      break;
    }
    case Step::kSpot:
      expect(r == HostRoutine::kSpotColor && call.image == image_, call, "spotColor");
      afterSurroundings();
      break;

    case Step::kRefraction:
    case Step::kReflection:
      // settle() at the top of called() always replaces these two steps, so reaching them means
      // the model itself is broken.
      reportFinding("the order model did not settle");  // settle() leaves neither
  }
}

// Parts are joined by commas, and a zero number is left out: lookup of "LWXPanel" with 0 prints
// "lookup(LWXPanel)", while a transfer of 4 with no item or name prints "transfer(,4)".
std::string CallOrder::describe(const HostCall& call) const {
  std::string text = std::string(routineName(call.routine)) + "(";
  if (call.item != nullptr) text += scene_.lightLabel(call.item);
  if (call.name != nullptr) text += std::string(call.item != nullptr ? "," : "") + call.name;
  if (call.number != 0) text += "," + std::to_string(call.number);
  return text + ")";
}
