/*
 * Answers parameter lookups by name and the host's capability queries from stored state, without
 * touching GL.
 */
#include "FFGLPluginManager.h"

ffglqs::Param* CFFGLPluginManager::GetParam(const std::string& name) const {
    // Names are not kept unique: the earliest added match wins.
    for (const auto& p : params_)
        if (p->GetName() == name) return p.get();
    return nullptr;
}

uint32_t CFFGLPluginManager::GetPluginCaps(uint32_t capability) const {
    switch (capability) {
    case ffgl::FF_CAP_SET_TIME: return ffgl::kSupported;
    case ffgl::FF_CAP_MINIMUM_INPUT_FRAMES: return minInputs_;
    case ffgl::FF_CAP_MAXIMUM_INPUT_FRAMES: return maxInputs_;
    default: return ffgl::kUnsupported;  // top-left orientation and anything unknown
    }
}
