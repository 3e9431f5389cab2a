/*
 * Draws one texel per 64-pixel tile of the main pass from the body field, so the caller can tell
 * tiles that need the inertia taps from the rest. The grid and steps stored here are what the
 * tiled draw later reads.
 */
#include "InertiaTiles.h"

#include <cmath>

#include "PassShaders.h"
#include "PassUtil.h"

namespace fx {

bool InertiaTiles::compile() {
    if (!program_.Compile(kPassVS, kTileMarksFS)) return false;
    program_.Set("physField", 0);
    program_.Set("rest", kInertiaRest);
    return true;
}

void InertiaTiles::release() {
    program_.FreeGLResources();
    target_.Release();
    grid_ = Size{};
}

bool InertiaTiles::mark(GLuint hostFramebuffer, GLuint bodyField, int width, int height, float aspectYX,
                        const ffglex::FFGLScreenQuad& quad) {
    if (!program_.IsReady() || width < 1 || height < 1 || !std::isfinite(aspectYX) || aspectYX <= 0.0f) return false;
    // Rounds up so a partial tile at the edge still gets a texel: 1920 x 1080 gives 30 x 17.
    const Size grid{(width + kTilePixels - 1) / kTilePixels, (height + kTilePixels - 1) / kTilePixels};
    if (grid != grid_ || !target_.IsAllocated()) {
        target_.Release();
        // A failed allocation leaves the grid empty, so the next call tries again.
        grid_ = target_.Initialise(grid.w, grid.h, GL_RGBA8) ? grid : Size{};
    }
    if (grid_.w == 0) return false;
    stepX_ = static_cast<float>(kTilePixels) / static_cast<float>(width);
    stepY_ = static_cast<float>(kTilePixels) / static_cast<float>(height);
    // The outermost tap sits 0.04 picture heights from the pixel.
    constexpr float kReach = 0.04f;
    runPass(target_, hostFramebuffer, program_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, bodyField);
        p.Set("tileStep", stepX_, stepY_);
        // Scaling x by height over width keeps the reach equal in pixels: at 1920 x 1080, 0.0225
        // of the width and 0.04 of the height are both 43.2.
        p.Set("reach", kReach * aspectYX, kReach);
    });
    return true;
}

}  // namespace fx
