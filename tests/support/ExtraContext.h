// Further GL contexts on the display of the test binary's own (unshared, so
// they hand out the same names as it does), made current on request and
// destroyed when the test says, as a host with several outputs does.
// HeadlessGL cannot serve here: each one opens and terminates the one
// surfaceless display, and it has no way to switch back.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace orutest {

class ExtraContext {
public:
    // Needs the test's own context current (requireGL).
    ExtraContext() {
        display_ = eglGetCurrentDisplay();
        home_ = eglGetCurrentContext();
        const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(display_, configAttribs, &config, 1, &count) || count < 1) return;
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION_KHR, 4, EGL_CONTEXT_MINOR_VERSION_KHR, 1,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR,
                                  EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, attribs);
    }
    ~ExtraContext() { destroy(); }
    ExtraContext(const ExtraContext&) = delete;
    ExtraContext& operator=(const ExtraContext&) = delete;

    bool valid() const { return home_ != EGL_NO_CONTEXT && context_ != EGL_NO_CONTEXT; }
    bool alive() const { return context_ != EGL_NO_CONTEXT; }
    bool enter() { return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE; }
    // Back to the test's own context.
    void leave() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, home_); }
    // Gone for good; the test's own context is current afterwards.
    void destroy() {
        if (context_ == EGL_NO_CONTEXT) return;
        leave();
        eglDestroyContext(display_, context_);
        context_ = EGL_NO_CONTEXT;
    }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext home_ = EGL_NO_CONTEXT;
    EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace orutest
