#include "GLLoader.h"

#include <mutex>

#include "GL.h"

namespace ffglex {

bool initGLLoader() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        glewExperimental = GL_TRUE;
        const GLenum r = glewInit();
#if defined(_WIN32)
        ok = r == GLEW_OK;
#else
        // Under EGL, GLEW's GLX part finds no X display after it has already
        // loaded every GL entry point; that is success for us.
        ok = r == GLEW_OK || r == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
        // Core profiles always need shaders and framebuffers; a loader that
        // did not find them is no loader.
        ok = ok && glCreateShader != nullptr && glGenFramebuffers != nullptr && glGenVertexArrays != nullptr;
    });
    return ok;
}

}  // namespace ffglex
