#include "FFGLPlugin.h"

uint32_t CFFGLPlugin::InitGL(const ffgl::FFGLViewportStruct& viewport) {
    // The effect's GL set-up may read the viewport (field sizes keep its aspect).
    const ffgl::FFGLViewportStruct previous = viewport_;
    viewport_ = viewport;
    const uint32_t result = InitGLImpl();
    if (result != ffgl::kSuccess) viewport_ = previous;
    return result;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    hostName_ = name ? name : "";
    hostVersion_ = version ? version : "";
}

const char* CFFGLPlugin::GetParameterDisplay(uint32_t index) {
    const ffglqs::Param* p = GetParam(index);
    if (!p) return nullptr;
    if (displayTexts_.size() < GetNumParams()) displayTexts_.resize(GetNumParams());
    displayTexts_[index] = p->DisplayText();
    return displayTexts_[index].c_str();
}
