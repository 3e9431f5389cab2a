// Render targets of the frame pipeline: their size rules, ping-pong pairs
// with warm-up, and the process-wide cache of shared internal-size targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffgl/ffglex/FFGLFBO.h"

namespace fx {

struct Size {
    int w = 0;
    int h = 0;
    bool operator==(const Size& o) const { return w == o.w && h == o.h; }
    bool operator!=(const Size& o) const { return !(*this == o); }
    bool empty() const { return w <= 0 || h <= 0; }
};

constexpr int kFieldWidth = 480;
constexpr int kFieldLongestSide = 2048;

// 480 wide, keeping the aspect of the host's initial or resize viewport; a
// layer more than about four times as tall as it is wide gets a field 2048
// high instead (at least 16 wide), so every layer a host can make renders.
Size fieldSize(uint32_t viewportWidth, uint32_t viewportHeight);
// "Render_Scale", option by option: its label and the scale it sets (0 for
// "Auto", which picks one from the output's size).
struct RenderScaleOption {
    const char* label;
    float scale;
};
constexpr RenderScaleOption kRenderScaleOptions[] = {{"Auto", 0.0f}, {"Full", 1.0f}, {"75%", 0.75f}, {"50%", 0.5f}};
constexpr int kRenderScaleOptionCount = static_cast<int>(sizeof(kRenderScaleOptions) / sizeof(kRenderScaleOptions[0]));

// The render scale for a "Render_Scale" option value (null: no such
// parameter, which means automatic) at a host viewport.
float renderScaleFor(const float* renderScaleOption, int viewportWidth, int viewportHeight);
Size internalSize(int viewportWidth, int viewportHeight, float scale);
// Echo frames and the state pair: scaled, then capped at 1920 x 1080 pixels.
Size budgetedSize(int viewportWidth, int viewportHeight, float k);

struct PreTargetSize {
    Size size;
    GLenum format;
};
PreTargetSize preSize(Size internal, float preScale, int pixelBudget, int fixedWidth, int fixedHeight);

// Two equal targets and the index of the one holding the latest result.
// While `warm` is above 0 the temporal passes ignore the previous frame.
struct PingPong {
    ffglex::FFGLFBO member[2];
    int index = 0;  // never reset by reallocation
    int warm = 0;

    ffglex::FFGLFBO& current() { return member[index]; }
    const ffglex::FFGLFBO& current() const { return member[index]; }
    ffglex::FFGLFBO& next() { return member[1 - index]; }
    void flip() { index = 1 - index; }
    void cool() {
        if (warm > 0) --warm;
    }
    float warmFlag() const { return warm <= 0 ? 1.0f : 0.0f; }
    bool allocated() const { return member[0].IsAllocated() && member[1].IsAllocated(); }
    // Releases and allocates both members. Either failing releases both.
    bool reallocate(Size size, GLenum format);
    void release() {
        member[0].Release();
        member[1].Release();
    }
};

// Clears a target to transparent black; `restoreFramebuffer` is bound again
// afterwards.
void clearTarget(ffglex::FFGLFBO& target, GLuint restoreFramebuffer);

// Shared targets: one RGBA8 target per (GL context, size), reference counted,
// used as scratch space inside one render call at a time.
struct SharedTarget;
using SharedTargetHandle = SharedTarget*;
bool acquireSharedTarget(SharedTargetHandle& handle, int width, int height);
void releaseSharedTarget(SharedTargetHandle& handle);
ffglex::FFGLFBO* sharedTargetFBO(SharedTargetHandle handle);
int sharedTargetRefs(SharedTargetHandle handle);
std::size_t sharedTargetCount();

}  // namespace fx
