#include "FFGLPlugin.h"

#include <utility>

CFFGLPlugin::~CFFGLPlugin() { ffglex::releaseContext(std::exchange(context_, 0)); }

uint32_t CFFGLPlugin::InitGL(const ffgl::FFGLViewportStruct& viewport) {
    // A second initialisation without clean-up keeps the first hold.
    if (!context_) context_ = ffglex::holdContext();
    // The effect's GL set-up may read the viewport (field sizes keep its aspect).
    const ffgl::FFGLViewportStruct previous = viewport_;
    viewport_ = viewport;
    const uint32_t result = InitGLImpl();
    if (result != ffgl::kSuccess) {
        // The effect has released what it made.
        viewport_ = previous;
        ffglex::releaseContext(std::exchange(context_, 0));
    }
    return result;
}

uint32_t CFFGLPlugin::DeInitGL() {
    const uint32_t result = DeInitGLImpl();
    // After the objects: the last hold of a context retires it.
    ffglex::releaseContext(std::exchange(context_, 0));
    return result;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    std::lock_guard<std::mutex> lock(textMutex_);
    hostName_ = name ? name : "";
    hostVersion_ = version ? version : "";
}

std::string CFFGLPlugin::GetHostName() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return hostName_;
}
