/*
 * Opens the GL contexts a soak draws on and reads the process's memory figures, with a Windows
 * branch that has a single context and an EGL branch that can make more. open() puts the caller's
 * context at index 0 and creates the rest beside it; makeCurrent() switches between them, and
 * census() walks them all and returns to the first. The memory functions share no state with the
 * class and answer 0 where a figure cannot be had.
 */
#include "SoakContexts.h"

#include <numeric>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#else
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace oruhost {

#if defined(_WIN32)

struct SoakContexts::Impl {};

std::unique_ptr<SoakContexts> SoakContexts::open(int count, std::string& error) {
    if (count != 1) {
        error = "a second GL context is made with EGL, on Linux only";
        return nullptr;
    }
    return std::unique_ptr<SoakContexts>(new SoakContexts(std::make_unique<Impl>()));
}

int SoakContexts::count() const { return 1; }

bool SoakContexts::makeCurrent(int index) { return index == 0; }

size_t residentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.WorkingSetSize;
}

size_t heapBytesInUse() { return 0; }

void releaseFreeHeap() {}

#else

struct SoakContexts::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::vector<EGLContext> contexts;  // the first is the caller's: never destroyed here
    // Index of the context bound last through makeCurrent(), which relies on it to skip a needless
    // switch; binding another context by any other route would make it stale.
    int current = 0;

    ~Impl() {
        if (contexts.empty()) return;
        // The caller's context is bound before the loop because EGL puts off destroying a context
        // while it is current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, contexts[0]);
        for (size_t k = 1; k < contexts.size(); ++k) eglDestroyContext(display, contexts[k]);
    }
};

std::unique_ptr<SoakContexts> SoakContexts::open(int count, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->display = eglGetCurrentDisplay();
    impl->contexts.push_back(eglGetCurrentContext());
    if (impl->contexts[0] == EGL_NO_CONTEXT) {
        error = "no current EGL context to start from";
        return nullptr;
    }
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION_KHR, 4, EGL_CONTEXT_MINOR_VERSION_KHR, 1,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR,
                                     EGL_NONE};
    // Starts at 1, since index 0 is the caller's: a count of 3 creates two. Returning early drops
    // impl, whose destructor destroys those already made.
    for (int k = 1; k < count; ++k) {
        EGLConfig config = nullptr;
        EGLint found = 0;
        if (!eglChooseConfig(impl->display, configAttribs, &config, 1, &found) || found < 1) {
            error = "EGL has no config for another desktop OpenGL context";
            return nullptr;
        }
        EGLContext context = eglCreateContext(impl->display, config, EGL_NO_CONTEXT, contextAttribs);
        if (context == EGL_NO_CONTEXT) {
            error = "cannot create another OpenGL 4.1 core context with EGL";
            return nullptr;
        }
        impl->contexts.push_back(context);
    }
    return std::unique_ptr<SoakContexts>(new SoakContexts(std::move(impl)));
}

int SoakContexts::count() const { return static_cast<int>(impl_->contexts.size()); }

bool SoakContexts::makeCurrent(int index) {
    if (index < 0 || index >= count()) return false;
    if (index == impl_->current) return true;
    // Bound without surfaces, a context has no default framebuffer to draw to, so drawing has to
    // go to framebuffer objects.
    const bool ok = eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                                   impl_->contexts[static_cast<size_t>(index)]) == EGL_TRUE;
    if (ok) impl_->current = index;
    return ok;
}

size_t residentBytes() {
    // statm: total and resident pages.
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long total = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &total, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    // For example, 2560 resident pages of 4096 bytes are 10485760 bytes, or 10 MiB.
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__GLIBC__)
size_t heapBytesInUse() {
    // Every arena's chunks in use, and the blocks too large for an arena.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void releaseFreeHeap() { malloc_trim(0); }
#else
size_t heapBytesInUse() { return 0; }

void releaseFreeHeap() {}
#endif

#endif

SoakContexts::SoakContexts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SoakContexts::~SoakContexts() = default;

GLObjectCensus SoakContexts::census() {
    GLObjectCensus sum;
    // Summing counts no object twice because the contexts share none; a context that cannot be
    // made current adds nothing.
    for (int k = 0; k < count(); ++k) {
        if (!makeCurrent(k)) continue;
        const GLObjectCensus one = GLObjectCensus::take();
        for (size_t i = 0; i < GLObjectCensus::kKinds; ++i) sum.live[i] += one.live[i];
    }
    makeCurrent(0);
    return sum;
}

size_t totalObjects(const GLObjectCensus& census) {
    return std::accumulate(census.live.begin(), census.live.end(), size_t{0});
}

}  // namespace oruhost
