/*
 * Works out, tile by tile, which parts of the picture need the fuller versions of the main pass.
 * mark() checks the frame, remakes the targets if the tile grid changed, has the reduction
 * summarise the fields into blocks, then draws one texel per tile from those blocks, with the
 * reach, shift and rim switch as uniforms. The marks are laid out folded, so a reader has to go
 * through texelOf(). ScopedTilePoints stands apart: it sets the viewport and scissor for drawing
 * over such a grid. compile() must succeed before mark() can.
 */
#include "InertiaTiles.h"

#include <algorithm>
#include <cmath>

#include "PassShaders.h"
#include "PassUtil.h"
#include "WarmUp.h"

namespace fx {

// "Studio_3D" at 1 gives width 0.6 and half width 0.134, so a reach of about 0.181 around 0.57:
// the band runs from 0.389 to 0.751. A reach of 0 is how mark() learns that there is no rim.
RimBand rimBand(float studio3D) {
    const float width = studio3D * 0.6f;
    if (width <= 0.001f) return RimBand{0.57f, 0.0f};  // rimTube3 draws nothing
    const float halfWidth = 0.05f + 0.14f * width;
    return RimBand{0.5f + 0.2f * 0.35f, halfWidth * (1.0f + 0.6f * 0.55f) * 1.01f + 1e-3f};
}

bool InertiaTiles::compile() {
    if (!reduction_.compile() || !program_.Compile(kPassVS, kTileMarksFS)) return false;
    program_.Set("blockFlags", 0);
    program_.Set("revealBlocks", 2);
    program_.Set("shadeBlocks", 3);
    program_.Set("block", static_cast<float>(TileReduction::kBlockW), static_cast<float>(TileReduction::kBlockH));
    // Until these queries run the limits are a point of 1 and a viewport of 0 by 0, with which
    // drawsPoints() answers false.
    GLfloat points[2] = {1.0f, 1.0f};
    glGetFloatv(GL_POINT_SIZE_RANGE, points);
    limits_.pointSize = points[1];
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, limits_.viewport);
    return true;
}

ScopedTilePoints::ScopedTilePoints(int x, int y, int width, int height, Size grid) : picture_{x, y, width, height} {
    glGetIntegerv(GL_SCISSOR_BOX, scissor_);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
    // A picture 1030 high has 17 rows of tiles, so the viewport is 1088 high and the last row's
    // centre, at 1056, is not clipped as it would be at the picture's own height.
    glViewport(x, y, grid.w * InertiaTiles::kTilePixels, grid.h * InertiaTiles::kTilePixels);
}

ScopedTilePoints::~ScopedTilePoints() {
    glViewport(picture_[0], picture_[1], picture_[2], picture_[3]);
    glScissor(scissor_[0], scissor_[1], scissor_[2], scissor_[3]);
    glDisable(GL_SCISSOR_TEST);
}

void InertiaTiles::release() {
    reduction_.release();
    program_.FreeGLResources();
    target_.Release();
    shade_.release();
    grid_ = Size{};
    limits_ = Limits{};
}

bool InertiaTiles::makeTargets(Size grid, GLuint hostFramebuffer) {
    // A row of tiles in one bin of 64 texels, as many rows side by side as
    // there are threads to draw them (about); no side a power of two, which
    // llvmpipe reads with code of its own.
    constexpr int kBin = 64, kRowsAcross = 15;
    // A 30 by 17 grid folds to 64 by 15; its 17 rows need 2 target rows, a power of two, so 3 are
    // made and the target is 960 by 3. Tile (5, 16) is then at texel (69, 1).
    if (grid.w <= kBin) {
        fold_ = Size{kBin, std::clamp(grid.h, 1, kRowsAcross)};
        while (WarmUp::powerOfTwo(fold_.w * fold_.h)) ++fold_.h;
    } else {
        fold_ = Size{grid.w, 1};
        while (WarmUp::powerOfTwo(fold_.w)) ++fold_.w;
    }
    int rows = (grid.h + fold_.h - 1) / fold_.h;
    while (WarmUp::powerOfTwo(rows)) ++rows;
    const Size size{fold_.w * fold_.h, rows};
    return makeTargetPair(target_, shade_, size.w, size.h, GL_RGBA8, GL_RG8, GL_NEAREST, hostFramebuffer);
}

bool InertiaTiles::mark(GLuint hostFramebuffer, const TileFrame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!isReady() || f.width < 1 || f.height < 1 || !std::isfinite(f.aspectYX) || f.aspectYX <= 0.0f)
        return false;
    const bool inertia = f.inertia > 0.0f;
    const RimBand band = rimBand(f.studio3D);
    ReduceFrame r;
    const bool lowPassed = f.lowPassed;
    if (lowPassed && !f.inertiaField) return false;
    r.bodyField = lowPassed ? f.inertiaField : f.bodyField;
    r.lowPassed = lowPassed;
    r.maskField = f.maskField;
    r.field = f.field;
    r.body = inertia;
    r.mask = f.finish;
    // The low-passed field's half floats may round a length up.
    r.rest = lowPassed ? kInertiaRest * 0.99f : kInertiaRest;
    r.bandLow = band.centre - band.reach;
    r.bandHigh = band.centre + band.reach;
    r.volume = f.volume;
    // The body field is required even when the low-passed one is read in its place.
    if (r.field.empty() || !f.bodyField || !f.maskField) return false;
    const Size grid{(f.width + kTilePixels - 1) / kTilePixels, (f.height + kTilePixels - 1) / kTilePixels};
    // A failure leaves the grid empty, so this frame has no marks and the next call tries again.
    if (grid != grid_ || !target_.IsAllocated()) grid_ = makeTargets(grid, hostFramebuffer) ? grid : Size{};
    if (grid_.w == 0) return false;
    stepX_ = static_cast<float>(kTilePixels) / static_cast<float>(f.width);
    stepY_ = static_cast<float>(kTilePixels) / static_cast<float>(f.height);
    // The outermost tap sits 0.04 picture heights from the pixel.
    constexpr float kReach = 0.04f;
    if (!reduction_.reduce(hostFramebuffer, r, quad)) return false;
    runPass(target_, hostFramebuffer, program_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, reduction_.blocks());
        if (f.revealBlocks) units.bind(2, f.revealBlocks);
        units.bind(3, reduction_.shadeBlocks());
        p.Set("revealSize", f.revealBlocks ? static_cast<float>(f.revealSize.w) : 0.0f,
              f.revealBlocks ? static_cast<float>(f.revealSize.h) : 0.0f);
        p.Set("revealBlock", static_cast<float>(std::max(f.revealBlock, 1)));
        p.Set("fieldSize", static_cast<float>(r.field.w), static_cast<float>(r.field.h));
        p.Set("tileStep", stepX_, stepY_);
        // The taps reach kReach from a pixel; a pixel reads the low-passed
        // field's taps where it is.
        if (lowPassed)
            p.Set("reach", 0.0f, 0.0f);
        else
            p.Set("reach", kReach * f.aspectYX, kReach);
        p.Set("inertiaOn", inertia ? 1.0f : 0.0f);
        p.Set("splitMoving", f.splitMoving ? 1.0f : 0.0f);
        p.Set("splitFinish", f.finish ? 1.0f : 0.0f);
        // With "Inertia" at 1 this is 0.0202: the longest displacement and a margin of one per
        // cent.
        p.Set("shift", kInertiaCap * std::max(f.inertia, 0.0f) * 1.01f);
        p.Set("rimOn", band.reach > 0.0f ? 1.0f : 0.0f);
        p.Set("shadeOn", f.finish && f.shade ? 1.0f : 0.0f);
        // make3DPM's drop and contact shadows read at these offsets.
        p.Set("shadowReads", 0.02f, -0.032f, 0.004f, -0.006f);
        p.Set("grid", static_cast<float>(grid_.w), static_cast<float>(grid_.h));
        p.Set("stride", fold_.w);
        p.Set("fold", fold_.h);
    });
    return true;
}

}  // namespace fx
