#include "RevealTiles.h"

#include "PassShaders.h"
#include "PassUtil.h"
#include "TextureUnits.h"

namespace fx {

namespace {

// Keeps `target` at `size` in `format`; false when it cannot be allocated.
bool keep(ffglex::FFGLFBO& target, Size size, GLenum format) {
    if (target.IsAllocated() && target.GetWidth() == size.w && target.GetHeight() == size.h) return true;
    target.Release();
    return target.Initialise(size.w, size.h, format);
}

}  // namespace

bool RevealTiles::compile(const ffglqs::Plugin& effect, const std::string& sourceText) {
    if (!blockProgram_.Compile(kPassVS, kRevealBlocksFS) || !tileProgram_.Compile(kPassVS, kRevealTilesFS)) return false;
    blockProgram_.Set("revealField", 0);
    tileProgram_.Set("blocks", 0);
    tileProgram_.Set("block", kBlock);
    if (!source_.Compile(kMainVS, effect.BuildFragmentText(sourceText))) return false;
    for (const SamplerUnit& s : kSamplerUnits) source_.Set(s.name, static_cast<int>(s.unit));
    return true;
}

void RevealTiles::release() {
    blockProgram_.FreeGLResources();
    tileProgram_.FreeGLResources();
    source_.FreeGLResources();
    blocks_.Release();
    shown_.Release();
}

bool RevealTiles::mark(GLuint hostFramebuffer, const RevealTileFrame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!isReady() || !f.reveal || f.revealSize.w < 1 || f.revealSize.h < 1 || f.grid.w < 1 || f.grid.h < 1)
        return false;
    const Size blocks{(f.revealSize.w + kBlock - 1) / kBlock, (f.revealSize.h + kBlock - 1) / kBlock};
    // The history's values are whole 255ths: R8 holds each block's largest exactly.
    if (!keep(blocks_, blocks, GL_R8) || !keep(shown_, f.grid, GL_R8)) return false;
    runPass(blocks_, hostFramebuffer, blockProgram_, quad,
            [&](ffglex::FFGLShader&, UnitBindings& units) { units.bind(0, f.reveal); });
    runPass(shown_, hostFramebuffer, tileProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, blocks_.GetTextureID());
        p.Set("tileStep", f.stepX, f.stepY);
        p.Set("revealSize", static_cast<float>(f.revealSize.w), static_cast<float>(f.revealSize.h));
    });
    return true;
}

}  // namespace fx
