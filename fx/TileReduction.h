// The body and mask fields summed up block by block for the tile marks, one
// RGBA8 texel a block of field texels, each channel 1 where some texel of the
// block asks for the dearer kind of tile: r, a displacement that is not at
// rest (a length that is not a number never is); g, the mask field is not one
// value over the block and the texels just past its right and top edges (so
// that blocks side by side that are each one value are the same value), or
// is not a number, or, with the volume look, is neither filled nor empty; b,
// the wide blur is not at or under the rim's band; a, not at or over it. A
// second RG8 texel a block holds the same for the finish's shadow: r, the
// wide blur is not at or under the shadow's foot; g, not at or over its top.
// A tile then reads a few texels over its footprint where it would read every
// field texel of it.
#pragma once

#include "RenderTargets.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/Texture2D.h"

namespace fx {

struct ReduceFrame {
    GLuint bodyField = 0;
    GLuint maskField = 0;   // of the body field's size
    Size field;
    bool body = false;      // r tells the displacement, else 0
    bool lowPassed = false;  // bodyField is the low-passed displacement, in rg (else in ba)
    bool mask = false;      // g, b and a tell the mask field, else 0
    float rest = 0.0f;      // the length below which a displacement is at rest
    float bandLow = 0.0f, bandHigh = 0.0f;  // the rim's band
    bool volume = false;    // the volume look is drawn
};

// The finish's drop and contact shadows (make3DPM) are none where the wide
// blur they read is at or under 0.05, the drop shadow's foot (the contact
// one starts higher), and whole where it is at or over 0.6, the contact
// shadow's top; each a little inside, for the filter's rounding.
constexpr float kShadeFoot = 0.049f, kShadeTop = 0.601f;

class TileReduction {
public:
    // A block's field texels across and up: at the usual 480 x 270 a target
    // of 240 x 68, which llvmpipe bins over four threads (one a column of
    // 64), and a tile's footprint a few dozen reads.
    static constexpr int kBlockW = 2, kBlockH = 4;

    TileReduction() = default;
    TileReduction(const TileReduction&) = delete;
    TileReduction& operator=(const TileReduction&) = delete;

    bool compile();
    bool isReady() const { return program_.IsReady(); }
    void release();

    // False when the target cannot be made. The viewport is left at the
    // blocks' size.
    bool reduce(GLuint hostFramebuffer, const ReduceFrame& f, const ffglex::FFGLScreenQuad& quad);

    // The blocks of the last reduce(), filtered linearly: a read at the
    // corner of four blocks weighs each a quarter.
    GLuint blocks() const { return target_.GetTextureID(); }
    // The shadow's blocks, filtered the same way.
    GLuint shadeBlocks() const { return shade_.id(); }

private:
    ffglex::FFGLShader program_;
    ffglex::FFGLFBO target_;
    ffglex::Texture2D shade_;  // target_'s second colour attachment
    Size field_;
};

}  // namespace fx
