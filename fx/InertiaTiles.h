// Where the inertia displacement can move the picture. The main wrapper fades
// a displacement shorter than kInertiaRest to nothing, so a tile whose nine
// taps reach only such values draws the same picture with the program that
// leaves the displacement out; a software rasteriser then skips the taps
// there. Each frame this stage marks the main pass's tiles from the body
// field; the main pass draws the marked tiles with the taps and the rest
// without.
#pragma once

#include "RenderTargets.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"

namespace fx {

// The wrapper's fade starts here (its smoothstep's lower edge).
constexpr float kInertiaRest = 0.0015f;

class InertiaTiles {
public:
    static constexpr int kTilePixels = 64;  // llvmpipe's own tile

    InertiaTiles() = default;
    InertiaTiles(const InertiaTiles&) = delete;
    InertiaTiles& operator=(const InertiaTiles&) = delete;

    bool compile();
    bool isReady() const { return program_.IsReady(); }
    void release();

    // Marks the tiles of a main pass of width x height pixels from the body
    // field (unit 5's texture); `aspectYX` is the main program's resolution
    // height over width, which shapes the taps. False when the marks cannot
    // be drawn; the main pass then draws every pixel with the taps. The
    // viewport is left at the marks' size.
    bool mark(GLuint hostFramebuffer, GLuint bodyField, int width, int height, float aspectYX,
              const ffglex::FFGLScreenQuad& quad);

    // The marks of the last mark(), one texel per tile, and the grid.
    GLuint marks() const { return target_.GetTextureID(); }
    Size grid() const { return grid_; }
    int count() const { return grid_.w * grid_.h; }
    // A tile's size as a fraction of the picture.
    float stepX() const { return stepX_; }
    float stepY() const { return stepY_; }

private:
    ffglex::FFGLShader program_;
    ffglex::FFGLFBO target_;
    Size grid_;
    float stepX_ = 1.0f, stepY_ = 1.0f;
};

}  // namespace fx
