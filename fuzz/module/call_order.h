// The order in which the module may call its host, as a small state machine of what may come next.
// The host announces each of its calls to the module (activation, load, panel, render-init, the
// evaluation of one sample); each host routine then reports its own call here before it answers, and
// a call that the state does not allow is a finding. The machine follows the steps of the module's
// description, knowing the scene (the fake host's) and the settings the instance must hold (the
// settings model); it never asks the module what it would do.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/module/settings_model.h"
#include "module/host_interface.h"
#include "testing/fake_host.h"

enum class HostRoutine {
  kLookup,
  kTransfer,
  kNewPanel,
  kAddHints,
  kDescribeData,
  kAttachInstance,
  kSetPanelData,
  kFirstItemOfKind,
  kNextItemOf,
  kNameOfItem,
  kItemVector,
  kAmbientColor,
  kKindOfLight,
  kEmittedColor,
  kShadowKind,
  kSpotCone,
  kLightFlagBits,
  kRangeOfLight,
  kFalloffKind,
  kExcludesLight,
  kRequestSpotFiltering,
  kImageDimensions,
  kSpotColor,
  kChannelInt,
  kChannelFloat,
  kChannelImage,
  kBackdropColor,
  kLightAtPoint,
  kTraceColor,
  kCastDistance,
};

// One call of a host routine, with what the order depends on.
struct HostCall {
  HostRoutine routine;
  ItemHandle item = nullptr;    // the light (or pseudo-light) asked about
  int number = 0;               // firstItemOfKind's kind, itemVector's code, a transfer's byte count
  const char* name = nullptr;   // a service's or a surface channel's name
  ImageHandle image = nullptr;  // the image asked about
};

// What the evaluation of one fixed sample will meet, worked out by hand for its geometry.
struct SampleFacts {
  bool mirrors = false;   // mirror > 0
  bool refracts = false;  // transparency > 0 and no total internal reflection
};

class CallOrder {
 public:
  // The scene and settings are read as each phase begins; both must outlive the phase.
  CallOrder(const FakeHost& scene, const SettingsModel& settings) : scene_(scene), settings_(settings) {}

  void beginActivation();       // the six service lookups, in order
  void beginTransfer();         // a load or a save: transfers of 4, 8, 4 and 17 bytes
  void beginPanelActivation();  // "LWXPanel", then the panel's five calls in order
  void beginRenderInit();       // the two option codes, then what the image options ask for
  void beginEvaluation(const SampleFacts& sample);
  // Between phases, and after newTime, no call at all may come.
  void endPhase();

  // Every host routine reports here before it answers.
  void called(const HostCall& call);
  // The one answer that steers what comes next and depends on the module's own arguments.
  void traced(double length);

  // Whether a light takes the own path and casts shadow rays there, by the settings and the scene.
  bool castsOwnShadowRays(std::size_t light) const;

 private:
  enum class Step {
    kIdle,
    kLookups,
    kTransfers,
    kPanelLookup,
    kNewPanel,
    kAddHints,
    kDescribeData,
    kAttachInstance,
    kSetPanelData,
    kInitReflectionCode,
    kInitRefractionCode,
    kInitImage,
    kInitRequest,
    kFirstLight,
    kExcluded,
    kKind,
    kFlags,
    kName,
    kHostLight,
    kOwnKind,
    kOwnEmitted,
    kOwnPosition,
    kOwnAxis,
    kOwnRange,
    kOwnFalloff,
    kOwnCone,
    kOwnShadow,
    kOwnCentre,
    kOwnCasts,
    kOwnHostLight,
    kNextLight,
    kIndirectExcluded,
    kIndirect,
    kAmbient,
    kCausticsExcluded,
    kCaustics,
    kRefraction,
    kReflection,
    kSourceCode,
    kBackdrop,
    kTrace,
    kTraced,
    kImage,
    kSeamAngle,
    kDimensions,
    kSpot,
    kDone,
  };
  // The surface channels of one of the two surroundings lookups.
  struct Channels {
    const char* options;
    const char* image;
    const char* seamAngle;
  };

  void expect(bool allowed, const HostCall& call, const char* expected);
  void begin(Step step);
  bool lightIs(const HostCall& call, HostRoutine routine) const;
  void lightLoopAt(ItemHandle light);
  // Whether a light of `kind` named `name` (null: no name) takes the own path, by the settings.
  bool takesOwnPath(int kind, const char* name) const;
  void choosePath(const char* name);
  void afterLight();
  void beginSurroundings(const Channels& channels, Step after);
  void sourceChosen(int code);
  void afterSurroundings();
  void settle();
  const FakeLight& light() const;
  std::string describe(const HostCall& call) const;
  std::string latestCalls() const;

  const FakeHost& scene_;
  const SettingsModel& settings_;
  Step step_ = Step::kIdle;
  int count_ = 0;  // lookups or transfers so far; casts of the current light
  SampleFacts sample_;
  ItemHandle light_ = nullptr;
  int kind_ = 0;  // the current light's, as the scene gives it
  const Channels* channels_ = nullptr;
  Step afterSurroundings_ = Step::kDone;
  ImageHandle image_ = nullptr;
  int code_ = 0;                         // the source code of the surroundings lookup under way
  std::vector<const char*> initImages_;  // render-init: the image channels still to be fetched
  // The latest calls, for the report: a ring, described only when something is found.
  std::array<HostCall, 12> trail_{};
  std::size_t calls_ = 0;
};
