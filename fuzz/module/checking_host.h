// The host a fuzz target drives the module with. Its scene and answers are FakeHost's (quiet); every
// routine it hands the module checks its call before it answers: its place in the order (CallOrder),
// finite numbers in every argument, the render time, the sample's own position as the origin of every
// ray, unit shadow-ray directions, image coordinates within [0, 1], known handles. While a sample is
// evaluated it also keeps watch on the per-sample record: nothing may be written into it before the
// evaluation returns, and then only its two result fields. Any breach is a finding.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/module/call_order.h"
#include "fuzz/module/settings_model.h"
#include "module/host_interface.h"
#include "testing/fake_host.h"
#include "testing/transfer_stream.h"

// The fields of a per-sample record that the module reads, besides the host's routines.
struct SampleRecord {
  Vec3 position;
  Vec3 rayOrigin;
  Vec3 normal;
  Vec3 baseColor;
  double luminosity = 0.0;
  double diffuse = 0.0;
  double specular = 0.0;
  double mirror = 0.0;
  double transparency = 0.0;
  double refractiveIndex = 1.0;
  double highlightRoughness = 0.0;
  double highlightTint = 0.0;
  double filterTint = 0.0;
};

class CheckingHost {
 public:
  CheckingHost();  // one per process: the host's routines take no context
  CheckingHost(const CheckingHost&) = delete;
  CheckingHost& operator=(const CheckingHost&) = delete;

  FakeHost scene{FakeHost::Mode::kQuiet};
  SettingsModel settings;  // what the instance must hold; the target keeps it up to date
  CallOrder order{scene, settings};
  double renderTime = 0.0;  // what the module was last told with newTime

  static void* lookup(const char* serviceName, int use);

  // The instance's load and save routines, fed by and feeding a byte stream through a transfer routine
  // that checks the order of the transfers.
  void load(const InstanceRoutines& routines, ShaderInstance* instance, const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> save(const InstanceRoutines& routines, ShaderInstance* instance);

  // Evaluates one sample against the record made from `sample`, and checks what came back: 1.0 and a
  // finite colour in the result fields, and every other byte of the record as it was.
  void evaluate(EvaluateRoutine evaluate, ShaderInstance* instance, const SampleRecord& sample,
                const SampleFacts& facts);

  // While a sample is evaluated, every host routine checks that the record is untouched so far.
  void checkRecordUntouched() const;
  const Vec3& samplePosition() const { return samplePosition_; }

 private:
  const ShaderAccess* watched_ = nullptr;
  std::vector<unsigned char> recordBefore_;
  Vec3 samplePosition_;
};
