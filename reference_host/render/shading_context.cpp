#include "reference_host/render/shading_context.h"

ShadingScope::ShadingScope(const ShadingContext& context)
    : context_(context), previous_(shading_context_detail::tCurrent) {
  shading_context_detail::tCurrent = &context_;
}

ShadingScope::~ShadingScope() { shading_context_detail::tCurrent = previous_; }
