/*
 * Builds a block-sized summary of the reveal history, and a second program set up with the sampler
 * units of the main versions. compile() must succeed before summarise() will draw; the block
 * target is made by the first summary and remade when the block count changes.
 */
#include "RevealTiles.h"

#include "PassShaders.h"
#include "PassUtil.h"
#include "TextureUnits.h"

namespace fx {

bool RevealTiles::compile(const ffglqs::Plugin& effect, const std::string& sourceText) {
    if (!blockProgram_.Compile(kPassVS, kRevealBlocksFS)) return false;
    blockProgram_.Set("revealField", 0);
    if (!source_.Compile(kMainVS, effect.BuildFragmentText(sourceText))) return false;
    for (const SamplerUnit& s : kSamplerUnits) source_.Set(s.name, static_cast<int>(s.unit));
    return true;
}

void RevealTiles::release() {
    blockProgram_.FreeGLResources();
    source_.FreeGLResources();
    blocks_.Release();
}

bool RevealTiles::summarise(GLuint hostFramebuffer, GLuint reveal, Size size, const ffglex::FFGLScreenQuad& quad) {
    if (!isReady() || !reveal || size.w < 1 || size.h < 1) return false;
    // Rounded up, so a part block at the edge still gets a texel: 480 x 270 gives 60 x 34, the
    // last row covering 6 texels.
    const Size blocks{(size.w + kBlock - 1) / kBlock, (size.h + kBlock - 1) / kBlock};
    if (!blocks_.IsAllocated() || blocks_.GetWidth() != blocks.w || blocks_.GetHeight() != blocks.h) {
        blocks_.Release();
        if (!blocks_.Initialise(blocks.w, blocks.h, GL_R8)) return false;
    }
    runPass(blocks_, hostFramebuffer, blockProgram_, quad,
            [&](ffglex::FFGLShader&, UnitBindings& units) { units.bind(0, reveal); });
    return true;
}

}  // namespace fx
