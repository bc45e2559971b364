/*
 * Each scope copies its context, points the thread's current pair at that copy and its world's
 * caster, and restores the earlier pair when destroyed, so scopes nest.
 */
#include "reference_host/render/shading_context.h"

#include "reference_host/render/host_world.h"

ShadingScope::ShadingScope(const ShadingContext& context)
    : context_(context), previous_(shading_context_detail::tCurrent) {
  shading_context_detail::tCurrent = {&context_, context_.world != nullptr ? &context_.world->caster() : nullptr};
}

ShadingScope::~ShadingScope() { shading_context_detail::tCurrent = previous_; }
