#include "TileReduction.h"

#include "PassShaders.h"
#include "PassUtil.h"
#include "WarmUp.h"

namespace fx {

namespace {
// llvmpipe reads a texture a side of which is a power of two with code of
// its own, which it would compile in the show's first frame: the warm-up's
// blocks are of no such size. A texel past the field's last block only
// repeats it, and the tiles never read it.
int blocksFor(int texels, int block) {
    int n = (texels + block - 1) / block;
    while (WarmUp::powerOfTwo(n)) ++n;
    return n;
}
}  // namespace

bool TileReduction::compile() {
    if (!program_.Compile(kPassVS, kTileReduceFS)) return false;
    program_.Set("bodyField", 0);
    program_.Set("maskField", 1);
    program_.Set("block", static_cast<float>(kBlockW), static_cast<float>(kBlockH));
    program_.Set("shadeBand", kShadeFoot, kShadeTop);
    return true;
}

void TileReduction::release() {
    program_.FreeGLResources();
    target_.Release();
    shade_.release();
    field_ = Size{};
}

bool TileReduction::reduce(GLuint hostFramebuffer, const ReduceFrame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!program_.IsReady() || f.field.empty()) return false;
    if (f.field != field_ || !target_.IsAllocated()) {
        // The blocks are read filtered (TileReduction::blocks).
        const bool made = makeTargetPair(target_, shade_, blocksFor(f.field.w, kBlockW), blocksFor(f.field.h, kBlockH),
                                         GL_RGBA8, GL_RG8, GL_LINEAR, hostFramebuffer);
        field_ = made ? f.field : Size{};
    }
    if (field_.empty()) return false;
    runPass(target_, hostFramebuffer, program_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        // Both fields are bound whatever this frame tells, so every frame
        // draws the state the warm-up drew.
        units.bind(0, f.bodyField);
        units.bind(1, f.maskField);
        p.Set("bodyOn", f.body ? 1 : 0);
        p.Set("lowPassed", f.lowPassed ? 1 : 0);
        p.Set("maskOn", f.mask ? 1 : 0);
        p.Set("rest", f.rest);
        p.Set("band", f.bandLow, f.bandHigh);
        p.Set("volumeOn", f.volume ? 1 : 0);
    });
    return true;
}

}  // namespace fx
