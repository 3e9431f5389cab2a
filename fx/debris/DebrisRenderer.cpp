#include "DebrisRenderer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "DebrisRenderShaders.h"
#include "PassShaders.h"
#include "DebrisShapes.h"
#include "Prelude.h"
#include "fx/PassUtil.h"

namespace fx {

namespace {

// Texture units of every program.
enum Unit : GLuint { kEffectUnit = 0, kAtlasUnit = 1, kStateUnit = 2, kBinUnit = 6, kSlotUnit = 7, kCopyUnit = 8,
                     kOpaqueUnit = 9 };
constexpr int kSlots = kDebrisSlots, kSlotRows = 17;
// The bins hold one bit a slot, 24 in each of their four float channels.
static_assert(kSlots <= 4 * 24, "the bins' bits");

// Bits are summed into the bins; the host's blending state comes back as the
// default (off, ONE / ZERO).
class ScopedAdditiveBlend {
public:
    ScopedAdditiveBlend() {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
    }
    ~ScopedAdditiveBlend() {
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_BLEND);
    }
    ScopedAdditiveBlend(const ScopedAdditiveBlend&) = delete;
    ScopedAdditiveBlend& operator=(const ScopedAdditiveBlend&) = delete;
};

int binsAcross(int pixels) { return (pixels + DebrisRenderer::kBinSize - 1) / DebrisRenderer::kBinSize; }

// The rows of bins with a pixel centre below uv.y 0.08, where the contact
// shadow can fall; a pixel of margin.
int floorRows(int height, int rows) {
    return std::clamp(
        static_cast<int>(std::ceil((0.08f * static_cast<float>(height) + 1.0f) / DebrisRenderer::kBinSize)), 0, rows);
}

void setSamplers(ffglex::FFGLShader& p) {
    p.Set("fxTex", static_cast<int>(kEffectUnit));
    p.Set("atlasTex", static_cast<int>(kAtlasUnit));
    p.Set("s0Tex", static_cast<int>(kStateUnit));
    p.Set("s1Tex", static_cast<int>(kStateUnit + 1));
    p.Set("s2Tex", static_cast<int>(kStateUnit + 2));
    p.Set("s3Tex", static_cast<int>(kStateUnit + 3));
    p.Set("binTable", static_cast<int>(kBinUnit));
    p.Set("slotTex", static_cast<int>(kSlotUnit));
    p.Set("opaqueTex", static_cast<int>(kOpaqueUnit));
}

// A program's text with defines right after its version line.
std::string withDefines(std::string text, const std::string& defines) {
    text.insert(text.find('\n') + 1, defines);
    return text;
}

// The output program's text for one shape.
std::string tileSource(int shape, bool lit, bool shadow) {
    return withDebrisPrelude(withDefines(kDebrisComposeFS, "#define SHAPE " + std::to_string(shape) + "\n#define LIT " +
                                                               std::string(lit ? "1" : "0") + "\n#define SHADOW " +
                                                               std::string(shadow ? "1" : "0") + "\n"));
}

std::string effectSource(int sameSize) {
    return withDefines(kDebrisEffectFS, "#define SAME_SIZE " + std::to_string(sameSize) + "\n");
}

}  // namespace

// Every shape in its own slot; the lit gas puff in the last. Shapes outside
// the table draw as pixels, as the pixel's number and above do.
int DebrisRenderer::tileProgramFor(const DebrisMaterial& m) {
    if (m.mShape == kShapePuff && m.mAdditive < 0.5f) return kTilePrograms - 1;
    return m.mShape >= kShapeFragment && m.mShape <= kShapePixel ? m.mShape : kShapePixel;
}

bool DebrisRenderer::build() {
    const GLubyte* renderer = glGetString(GL_RENDERER);
    const std::string name = renderer ? reinterpret_cast<const char*>(renderer) : "";
    software_ = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos;
    // The boxes over the bins come from the tile geometry stage, or on a
    // software rasteriser from the CPU, as points and triangles (TileBoxes.h).
    cpuBoxes_ = software_ && !forceGeometryBoxes_;
    GLfloat pointSizes[2] = {1.0f, 1.0f};
    glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
    maxPointSide_ = static_cast<int>(pointSizes[1]);
    auto overBins = [this](ffglex::FFGLShader& p, const std::string& fragment) {
        return cpuBoxes_ ? p.Compile(kDebrisCoverVS, fragment) : p.Compile(kDebrisPiecesVS, kDebrisTilesGS, fragment);
    };
    bool ok = slotProgram_.Compile(kPassVS, withDebrisPrelude(kDebrisSlotsFS)) && opaqueProgram_.Compile(kPassVS, kDebrisOpaqueFS) &&
              binProgram_.Compile(kDebrisPiecesVS, kDebrisPiecesGS, kDebrisPiecesFS) &&
              effectPrograms_[0].Compile(kPassVS, effectSource(0)) &&
              effectPrograms_[1].Compile(kPassVS, effectSource(1)) && overBins(emptyBinsPrograms_[0], effectSource(0)) &&
              overBins(emptyBinsPrograms_[1], effectSource(1));
    for (int k = 0; ok && k < kTilePrograms; ++k) {
        const int shape = k <= kShapePixel ? k : kShapePuff;
        const bool unlit = shape == kShapeDrop || shape == kShapePuff || shape == kShapeGlint || shape == kShapeSpark;
        const bool lit = k == kTilePrograms - 1 || !unlit;
        ok = overBins(tilePrograms_[k], tileSource(shape, lit, true)) &&
             overBins(shadowlessPrograms_[k], tileSource(shape, lit, false));
    }
    if (!ok) {
        release();
        return false;
    }
    setSamplers(slotProgram_);
    setSamplers(opaqueProgram_);
    setSamplers(binProgram_);
    for (int k = 0; k < 2; ++k) {
        setSamplers(effectPrograms_[k]);
        setSamplers(emptyBinsPrograms_[k]);
    }
    for (ffglex::FFGLShader& p : tilePrograms_) setSamplers(p);
    for (ffglex::FFGLShader& p : shadowlessPrograms_) setSamplers(p);
    return true;
}

bool DebrisRenderer::isBuilt() const {
    for (const ffglex::FFGLShader& p : tilePrograms_)
        if (!p.IsReady()) return false;
    for (const ffglex::FFGLShader& p : shadowlessPrograms_)
        if (!p.IsReady()) return false;
    for (int k = 0; k < 2; ++k)
        if (!effectPrograms_[k].IsReady() || !emptyBinsPrograms_[k].IsReady()) return false;
    return slotProgram_.IsReady() && opaqueProgram_.IsReady() && binProgram_.IsReady();
}

void DebrisRenderer::release() {
    slotProgram_.FreeGLResources();
    opaqueProgram_.FreeGLResources();
    binProgram_.FreeGLResources();
    for (int k = 0; k < 2; ++k) {
        effectPrograms_[k].FreeGLResources();
        emptyBinsPrograms_[k].FreeGLResources();
    }
    for (ffglex::FFGLShader& p : tilePrograms_) p.FreeGLResources();
    for (ffglex::FFGLShader& p : shadowlessPrograms_) p.FreeGLResources();
    slots_.Release();
    slotTable_.release();
    bins_.Release();
    opaque_.Release();
    binTable_.release();
    boxes_.release();
}

bool DebrisRenderer::slotsReady() {
    return (slots_.IsAllocated() || slots_.Initialise(kSlots, kSlotRows, GL_RGBA32F)) &&
           (slotTable_.isCreated() || slotTable_.create(kSlots, kSlotRows));
}

// The bins follow the output size; without them the output is the effect
// alone.
bool DebrisRenderer::binsFor(int width, int height) {
    auto none = [this] {
        bins_.Release();
        opaque_.Release();
        binTable_.release();
        return false;
    };
    if (width <= 0 || height <= 0 || failBins_ || !slotsReady()) return none();
    const int across = binsAcross(width), up = binsAcross(height);
    if (bins_.IsAllocated() && bins_.GetWidth() == across && bins_.GetHeight() == up && opaque_.IsAllocated() &&
        binTable_.isCreated())
        return true;
    none();
    if (bins_.Initialise(across, up, GL_RGBA32F) && opaque_.Initialise(across, up, GL_RGBA8) &&
        binTable_.create(across, up))
        return true;
    return none();
}

// The geometry stages read what this frame's draws wrote: the slot table and
// the bins. Mesa's software rasteriser runs those stages on the CPU as the
// draw is issued, while the draws queued ahead may still be rasterising, and
// then reads what was there before; it needs them finished first. A hardware
// driver orders this itself.
void DebrisRenderer::drainIfSoftware() const {
    if (software_) glFinish();
}

void DebrisRenderer::drawSlots(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad) {
    ffglex::ScopedFBOBinding fbo(slots_.GetGLID(), in.hostFramebuffer);
    glViewport(0, 0, kSlots, kSlotRows);
    ffglex::FFGLShader& p = slotProgram_;
    p.Set("lastDt", in.lastDt);
    p.Set("aspect", in.aspect);
    p.Set("ptime", in.ptime);
    sendRenderMaterial(p, *in.material);
    ffglex::ScopedShaderBinding bind(p.GetGLID());
    quad.Draw();
    slotTable_.fillFrom(slots_.GetTextureID(), kCopyUnit);
}

// For an effect of the output's size: the bins it covers whole.
static_assert(DebrisRenderer::kBinSize % 2 == 0, "opaque.fs.glsl gathers 2 x 2 texels at a time");
void DebrisRenderer::drawOpaque(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad) {
    ffglex::ScopedFBOBinding fbo(opaque_.GetGLID(), in.hostFramebuffer);
    glViewport(0, 0, opaque_.GetWidth(), opaque_.GetHeight());
    ffglex::FFGLShader& p = opaqueProgram_;
    p.Set("viewSize", static_cast<float>(in.viewport[2]), static_cast<float>(in.viewport[3]));
    ffglex::ScopedShaderBinding bind(p.GetGLID());
    quad.Draw();
}

void DebrisRenderer::drawBins(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad) {
    ffglex::ScopedFBOBinding fbo(bins_.GetGLID(), in.hostFramebuffer);
    glViewport(0, 0, bins_.GetWidth(), bins_.GetHeight());
    const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, none);

    ffglex::FFGLShader& p = binProgram_;
    p.Set("aspect", in.aspect);
    p.Set("outSize", static_cast<float>(in.viewport[2]), static_cast<float>(in.viewport[3]));
    p.Set("binCount", static_cast<float>(bins_.GetWidth()), static_cast<float>(bins_.GetHeight()));
    p.Set("binSize", static_cast<float>(kBinSize));
    p.Set("hideBehind", sameSize(in));
    ffglex::ScopedShaderBinding bind(p.GetGLID());
    ScopedAdditiveBlend blend;
    quad.Draw();
}

// The boxes over the bin rows first..end: the bins with slots, or those
// without; from tiles.gs.glsl, or the CPU's (a run of cover_).
void DebrisRenderer::drawOverBins(ffglex::FFGLShader& p, int firstRow, int endRow, bool emptyBins,
                                  const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad, int run) {
    if (firstRow >= endRow) return;
    const float across = static_cast<float>(bins_.GetWidth()), up = static_cast<float>(bins_.GetHeight());
    p.Set("binCount", across, up);
    p.Set("binFrac", static_cast<float>(in.viewport[2]) / (across * kBinSize),
          static_cast<float>(in.viewport[3]) / (up * kBinSize));
    p.Set("rowRange", static_cast<float>(firstRow), static_cast<float>(endRow));
    p.Set("emptyBins", emptyBins ? 1 : 0);
    p.Set("binSize", static_cast<float>(kBinSize));
    p.Set("viewOrigin", static_cast<float>(in.viewport[0]), static_cast<float>(in.viewport[1]));
    p.Set("viewSize", static_cast<float>(in.viewport[2]), static_cast<float>(in.viewport[3]));
    p.Set("aspect", in.aspect);
    p.Set("mAdditive", in.material->mAdditive);
    ffglex::ScopedShaderBinding bind(p.GetGLID());
    if (cpuBoxes_)
        boxes_.draw(cover_.run(run));
    else
        quad.Draw();
}

// On the CPU: the cover of the three draws over the bins, uploaded at once.
bool DebrisRenderer::makeBoxes(const DebrisDrawInputs& in) {
    const int across = bins_.GetWidth(), up = bins_.GetHeight();
    binsRead_.resize(static_cast<size_t>(across * up) * 4);
    binTable_.read(0, across * up, binsRead_.data());
    BinGrid grid;
    grid.across = across;
    grid.up = up;
    grid.width = in.viewport[2];
    grid.height = in.viewport[3];
    grid.binSize = kBinSize;
    grid.maxSide = maxPointSide_;
    const int shadowRows = floorRows(in.viewport[3], up);
    cover_.clear();
    cover_.add(binsRead_, grid, 0, up, true);
    cover_.add(binsRead_, grid, 0, shadowRows, false);
    cover_.add(binsRead_, grid, shadowRows, up, false);
    return boxes_.upload(cover_);
}

void DebrisRenderer::drawTiles(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad) {
    const int k = tileProgramFor(*in.material);
    const int rows = bins_.GetHeight();
    const int shadowRows = floorRows(in.viewport[3], rows);
    drawOverBins(tilePrograms_[k], 0, shadowRows, false, in, quad, 1);
    drawOverBins(shadowlessPrograms_[k], shadowRows, rows, false, in, quad, 2);
}

// The binning's own test: a slot is binned when it shows somewhere (a reach
// at or above 0) or casts a shadow.
bool DebrisRenderer::anySlotToBin() const {
    float reach[kSlots * 4], shadow[kSlots * 4];
    slotTable_.read(0, kSlots, reach);
    slotTable_.read(4 * kSlots, kSlots, shadow);
    for (int i = 0; i < kSlots; ++i)
        if (reach[i * 4 + 2] >= 0.0f || shadow[i * 4] > 0.0f) return true;
    return false;
}

int DebrisRenderer::sameSize(const DebrisDrawInputs& in) {
    return in.effectSize[0] == in.viewport[2] && in.effectSize[1] == in.viewport[3] ? 1 : 0;
}

void DebrisRenderer::drawEffect(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad) {
    ffglex::FFGLShader& p = effectPrograms_[sameSize(in)];
    p.Set("viewOrigin", static_cast<float>(in.viewport[0]), static_cast<float>(in.viewport[1]));
    p.Set("viewSize", static_cast<float>(in.viewport[2]), static_cast<float>(in.viewport[3]));
    ffglex::ScopedShaderBinding bind(p.GetGLID());
    quad.Draw();
}

bool DebrisRenderer::warm(const DebrisDrawInputs& in, const std::vector<GLuint>& outputs,
                          const ffglex::FFGLScreenQuad& quad) const {
    if (!isBuilt()) return false;
    DebrisRenderer scratch;
    scratch.forceGeometryBoxes_ = forceGeometryBoxes_;
    // The same programs, from the table.
    if (scratch.build() && in.material && scratch.binsFor(in.viewport[2], in.viewport[3])) {
        UnitBindings units;
        units.bind(kEffectUnit, in.effect);
        units.bind(kAtlasUnit, in.atlas);
        for (GLuint k = 0; k < 4; ++k) units.bind(kStateUnit + k, in.state[k]);
        scratch.drawSlots(in, quad);
        glViewport(in.viewport[0], in.viewport[1], in.viewport[2], in.viewport[3]);
        units.bindBuffer(kSlotUnit, scratch.slotTable_.texture());
        // The bins of a scaled effect, without the opaque table, then of one
        // of the output's size, with it.
        scratch.drawBins(in, quad);
        scratch.drawOpaque(in, quad);
        units.bind(kOpaqueUnit, scratch.opaque_.GetTextureID());
        scratch.drawBins(in, quad);
        glViewport(in.viewport[0], in.viewport[1], in.viewport[2], in.viewport[3]);
        scratch.binTable_.fillFrom(scratch.bins_.GetTextureID(), kCopyUnit);
        units.bindBuffer(kBinUnit, scratch.binTable_.texture());
        const int rows = scratch.bins_.GetHeight();
        const int shadowRows = floorRows(in.viewport[3], rows);
        bool boxes = true;
        if (scratch.cpuBoxes_) {
            // A cover with something in every run: every bin empty for the
            // effect's, every bin holding a piece for the shapes'.
            BinGrid grid;
            grid.across = scratch.bins_.GetWidth();
            grid.up = rows;
            grid.width = in.viewport[2];
            grid.height = in.viewport[3];
            grid.binSize = kBinSize;
            grid.maxSide = scratch.maxPointSide_;
            const std::vector<float> empty(static_cast<size_t>(grid.across * grid.up) * 4, 0.0f);
            const std::vector<float> full(empty.size(), 1.0f);
            scratch.cover_.clear();
            scratch.cover_.add(empty, grid, 0, rows, true);
            scratch.cover_.add(full, grid, 0, shadowRows, false);
            scratch.cover_.add(full, grid, shadowRows, rows, false);
            boxes = scratch.boxes_.upload(scratch.cover_);
        }
        for (const GLuint output : outputs) {
            ffglex::ScopedFBOBinding bound(output, in.hostFramebuffer);
            for (int same = 0; same < 2; ++same) {
                ffglex::FFGLShader& p = scratch.effectPrograms_[same];
                p.Set("viewOrigin", static_cast<float>(in.viewport[0]), static_cast<float>(in.viewport[1]));
                p.Set("viewSize", static_cast<float>(in.viewport[2]), static_cast<float>(in.viewport[3]));
                {
                    ffglex::ScopedShaderBinding bind(p.GetGLID());
                    quad.Draw();
                }
                if (boxes) scratch.drawOverBins(scratch.emptyBinsPrograms_[same], 0, rows, true, in, quad, 0);
            }
            for (int k = 0; k < kTilePrograms && boxes; ++k) {
                scratch.drawOverBins(scratch.tilePrograms_[k], 0, shadowRows, false, in, quad, 1);
                scratch.drawOverBins(scratch.shadowlessPrograms_[k], shadowRows, rows, false, in, quad, 2);
            }
        }
    }
    scratch.release();
    glViewport(in.viewport[0], in.viewport[1], in.viewport[2], in.viewport[3]);
    return true;
}

void DebrisRenderer::draw(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad) {
    if (!isBuilt()) return;
    // Allocation first: it borrows unit 0's binding.
    const bool pieces = in.material != nullptr && binsFor(in.viewport[2], in.viewport[3]);

    UnitBindings units;
    units.bind(kEffectUnit, in.effect);
    units.bind(kAtlasUnit, in.atlas);
    if (!pieces) {
        drawEffect(in, quad);
        return;
    }
    for (GLuint k = 0; k < 4; ++k) units.bind(kStateUnit + k, in.state[k]);
    drawSlots(in, quad);
    glViewport(in.viewport[0], in.viewport[1], in.viewport[2], in.viewport[3]);
    drainIfSoftware();  // the slots
    // A software rasteriser has the slots finished here anyway; with none to
    // bin, the output is the effect alone, without the bins' passes.
    if (software_ && !anySlotToBin()) {
        drawEffect(in, quad);
        return;
    }
    units.bindBuffer(kSlotUnit, slotTable_.texture());
    if (sameSize(in)) {
        drawOpaque(in, quad);
        units.bind(kOpaqueUnit, opaque_.GetTextureID());
    }
    drawBins(in, quad);
    glViewport(in.viewport[0], in.viewport[1], in.viewport[2], in.viewport[3]);
    binTable_.fillFrom(bins_.GetTextureID(), kCopyUnit);
    drainIfSoftware();  // the bins
    if (cpuBoxes_ && !makeBoxes(in)) {
        drawEffect(in, quad);
        return;
    }
    units.bindBuffer(kBinUnit, binTable_.texture());
    drawOverBins(emptyBinsPrograms_[sameSize(in)], 0, bins_.GetHeight(), true, in, quad, 0);
    drawTiles(in, quad);
}

}  // namespace fx
