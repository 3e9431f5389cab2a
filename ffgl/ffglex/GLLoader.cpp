#include "GLLoader.h"

#include <atomic>
#include <mutex>

#include "GL.h"

namespace ffglex {

namespace {

bool loadEntryPoints() {
    glewExperimental = GL_TRUE;
    const GLenum r = glewInit();
#if defined(_WIN32)
    bool ok = r == GLEW_OK;
#else
    // Under EGL, GLEW's GLX part finds no X display after it has already
    // loaded every GL entry point; that is success for us.
    bool ok = r == GLEW_OK || r == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
    // Core profiles always need shaders and framebuffers; a loader that
    // did not find them is no loader.
    return ok && glCreateShader != nullptr && glGenFramebuffers != nullptr && glGenVertexArrays != nullptr;
}

}  // namespace

bool initGLLoader() {
    // A host may instantiate before its context is current; that attempt
    // fails and a later one, with the context, must still be able to load.
    static std::atomic<bool> loaded{false};
    static std::mutex mutex;
    if (loaded.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(mutex);
    if (loaded.load(std::memory_order_relaxed)) return true;
    const bool ok = loadEntryPoints();
    if (ok) loaded.store(true, std::memory_order_release);
    return ok;
}

}  // namespace ffglex
