#include "RenderTargets.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>

#include "ffgl/ffglex/Scoped.h"
#include "ffgl/ffglex/GLContexts.h"
#include "runtime/ModuleState.h"

namespace fx {

namespace {
// round-half-away-from-zero, as std::lround does
int roundi(double v) { return static_cast<int>(std::lround(v)); }

// Scales (w, h) down so that w * h fits `budget`, truncating each axis.
Size fitBudget(Size s, double budget, int floor) {
    const double area = static_cast<double>(s.w) * s.h;
    if (area > budget) {
        const double f = 1.0 / std::sqrt(area / budget);
        s.w = std::max(floor, static_cast<int>(s.w * f));
        s.h = std::max(floor, static_cast<int>(s.h * f));
    }
    return s;
}
}  // namespace

Size fieldSize(uint32_t viewportWidth, uint32_t viewportHeight) {
    const double w0 = std::max<uint32_t>(viewportWidth, 1);
    const double h0 = std::max<uint32_t>(viewportHeight, 1);
    const int height = std::max(16, roundi(kFieldWidth * h0 / w0));
    if (height <= kFieldLongestSide) return {kFieldWidth, height};
    // A tall thin layer (an LED strip) would ask for a target no GL makes.
    return {std::max(16, roundi(kFieldLongestSide * w0 / h0)), kFieldLongestSide};
}

float renderScaleFor(const float* option, int viewportWidth, int viewportHeight) {
    const long choice = option ? std::lround(*option) : 0;
    if (choice > 0 && choice < kRenderScaleOptionCount) return kRenderScaleOptions[choice].scale;
    // Automatic: anything up to about 9.8 megapixels renders in full; larger
    // outputs render at the area of 3840 x 2160.
    const double area = static_cast<double>(viewportWidth) * static_cast<double>(viewportHeight);
    if (area > 1.0) {
        const double s = std::sqrt(8294400.0 / area);
        if (s < 0.92) return static_cast<float>(s);
    }
    return 1.0f;
}

Size internalSize(int viewportWidth, int viewportHeight, float scale) {
    return {std::max(16, roundi(viewportWidth * static_cast<double>(scale))),
            std::max(16, roundi(viewportHeight * static_cast<double>(scale)))};
}

Size budgetedSize(int viewportWidth, int viewportHeight, float k) {
    const Size s{std::max(8, roundi(viewportWidth * static_cast<double>(k))),
                 std::max(8, roundi(viewportHeight * static_cast<double>(k)))};
    return fitBudget(s, 2073600.0, 8);
}

PreTargetSize preSize(Size internal, float preScale, int pixelBudget, int fixedWidth, int fixedHeight) {
    if (fixedWidth > 0) return {{fixedWidth, std::max(fixedHeight, 1)}, GL_RGBA32F};
    double p = preScale;
    if (internal.h > 720) {
        // Never below 720 lines.
        if (internal.h * p < 720.0) p = 720.0 / internal.h;
    } else if (p < 1.0) {
        // Small outputs run the pre-pass at full internal resolution.
        p = 1.0;
    }
    const Size s{std::max(8, roundi(internal.w * p)), std::max(8, roundi(internal.h * p))};
    return {fitBudget(s, std::max(4096, pixelBudget), 8), GL_RGBA16F};
}

bool PingPong::reallocate(Size size, GLenum format) {
    release();
    if (member[0].Initialise(size.w, size.h, format) && member[1].Initialise(size.w, size.h, format)) return true;
    release();
    return false;
}

void clearTarget(ffglex::FFGLFBO& target, GLuint restoreFramebuffer) {
    if (!target.IsAllocated()) return;
    // glClearBuffer touches neither the clear colour nor the viewport, both of
    // which are the host's.
    ffglex::ScopedFBOBinding bind(target.GetGLID(), restoreFramebuffer);
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, zero);
}

struct SharedTarget {
    ffglex::ContextId context;
    int width;
    int height;
    int refs;
    ffglex::FFGLFBO target;
};

namespace {
// Render threads of several contexts may meet here; the lock is held for
// list work only, never while drawing.
struct SharedTargets {
    std::mutex mutex;
    std::list<std::unique_ptr<SharedTarget>> list;
};
runtime::ModuleState<SharedTargets> gSharedTargets;

std::list<std::unique_ptr<SharedTarget>>& sharedTargets() { return gSharedTargets.get().list; }
std::mutex& sharedTargetsMutex() { return gSharedTargets.get().mutex; }

bool matches(const SharedTarget& e, ffglex::ContextId ctx, int w, int h) {
    return e.context == ctx && e.width == w && e.height == h && e.target.IsAllocated() &&
           e.target.GetInternalFormat() == GL_RGBA8;
}
}  // namespace

bool acquireSharedTarget(SharedTargetHandle& handle, int width, int height) {
    const ffglex::ContextId ctx = ffglex::currentContext();
    if (handle && matches(*handle, ctx, width, height)) return true;
    releaseSharedTarget(handle);
    std::lock_guard<std::mutex> lock(sharedTargetsMutex());
    auto& list = sharedTargets();
    for (auto& e : list) {
        if (matches(*e, ctx, width, height)) {
            ++e->refs;
            handle = e.get();
            return true;
        }
    }
    auto entry = std::make_unique<SharedTarget>();
    entry->context = ctx;
    entry->width = width;
    entry->height = height;
    entry->refs = 1;
    if (!entry->target.Initialise(width, height, GL_RGBA8)) {
        entry->target.Release();
        return false;
    }
    handle = entry.get();
    list.push_back(std::move(entry));
    return true;
}

void releaseSharedTarget(SharedTargetHandle& handle) {
    if (!handle) return;
    SharedTarget* entry = handle;
    handle = nullptr;
    std::lock_guard<std::mutex> lock(sharedTargetsMutex());
    if (--entry->refs >= 1) return;
    auto& list = sharedTargets();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == entry) {
            // Deleted now on its own context, else when that is current again.
            entry->target.Release();
            list.erase(it);
            return;
        }
    }
}

ffglex::FFGLFBO* sharedTargetFBO(SharedTargetHandle handle) { return handle ? &handle->target : nullptr; }
int sharedTargetRefs(SharedTargetHandle handle) {
    std::lock_guard<std::mutex> lock(sharedTargetsMutex());
    return handle ? handle->refs : 0;
}
std::size_t sharedTargetCount() {
    std::lock_guard<std::mutex> lock(sharedTargetsMutex());
    return sharedTargets().size();
}

}  // namespace fx
