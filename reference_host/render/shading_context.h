// What the host's per-sample callbacks need but cannot be given: the callbacks in ShaderAccess take
// no context argument, so each rendering thread keeps a pointer to its current context here.
#pragma once

#include <vector>

#include "module/host_interface.h"

class HostWorld;
class RayCaster;

// Which surfaces the module shades: one instance per surface index, null where the host shades; and
// the host's per-sample callbacks, put into every ShaderAccess the module is handed (the plug-in side
// answers them: reference_host/plugin/host_answers.h).
struct ShaderBinding {
  EvaluateRoutine evaluate = nullptr;
  std::vector<ShaderInstance*> instances;
  int (*lightAtPoint)(ItemHandle light, const Vec3* position, Vec3* direction, Vec3* colour) = nullptr;
  double (*traceColor)(const Vec3* origin, const Vec3* direction, Vec3* colour) = nullptr;
  double (*castDistance)(const Vec3* origin, const Vec3* direction) = nullptr;

  ShaderInstance* instanceFor(int surface) const {
    return evaluate != nullptr && surface >= 0 && surface < static_cast<int>(instances.size()) ? instances[surface]
                                                                                               : nullptr;
  }
};

struct ShadingContext {
  const HostWorld* world = nullptr;
  const ShaderBinding* shader = nullptr;  // null: the host shades every surface itself
  int depth = 0;                          // nesting of traced rays below the camera ray
};

namespace shading_context_detail {
struct Current {
  const ShadingContext* context = nullptr;
  const RayCaster* caster = nullptr;  // context->world's
};
inline thread_local Current tCurrent;
}  // namespace shading_context_detail

// Makes `context` (and its world's ray caster) the calling thread's current context while it lives,
// restoring the previous one.
class ShadingScope {
 public:
  explicit ShadingScope(const ShadingContext& context);
  ~ShadingScope();
  ShadingScope(const ShadingScope&) = delete;
  ShadingScope& operator=(const ShadingScope&) = delete;

 private:
  ShadingContext context_;
  shading_context_detail::Current previous_;
};

// The calling thread's context, or null outside any ShadingScope. Inline: asked once per cast.
inline const ShadingContext* currentShadingContext() { return shading_context_detail::tCurrent.context; }

// The ray caster of the calling thread's context, or null outside any ShadingScope. Kept beside the
// context for the module's shadow rays, which need nothing else of it: each would otherwise wait on
// two more loads (the context's world, the world's caster) before Embree could start.
inline const RayCaster* currentRayCaster() { return shading_context_detail::tCurrent.caster; }
