// The body and mask fields summed up block by block for the tile marks, one
// RGBA8 texel a block of field texels, each channel 1 where some texel of the
// block asks for the dearer kind of tile: r, a displacement that is not at
// rest (a length that is not a number never is); g, the mask field is not one
// value over the block and the texels just past its right and top edges (so
// that blocks side by side that are each one value are the same value), or
// is not a number, or, with the volume look, is neither filled nor empty; b,
// the wide blur is not at or under the rim's band; a, not at or over it. A
// tile then reads a few texels over its footprint where it would read every
// field texel of it.
#pragma once

#include "RenderTargets.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"

namespace fx {

struct ReduceFrame {
    GLuint bodyField = 0;
    GLuint maskField = 0;   // of the body field's size
    Size field;
    bool body = false;      // r tells the displacement, else 0
    bool mask = false;      // g, b and a tell the mask field, else 0
    float rest = 0.0f;      // the length below which a displacement is at rest
    float bandLow = 0.0f, bandHigh = 0.0f;  // the rim's band
    bool volume = false;    // the volume look is drawn
};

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

private:
    ffglex::FFGLShader program_;
    ffglex::FFGLFBO target_;
    Size field_;
};

}  // namespace fx
