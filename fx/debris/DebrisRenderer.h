// Draws the frame's output in a debris frame: the effect's picture with every
// live piece in front of it or behind it. The cost follows the area the
// pieces cover, not the number of slots times the output size: a tiny pass
// works out what each slot looks like, another bins the pieces into squares
// of kBinSize output pixels; the effect's picture is copied to the bins
// without pieces, and the bins with pieces are drawn, each pixel visiting
// only the slots of its bin.
#pragma once

#include <vector>

#include "DebrisLayout.h"
#include "DebrisMaterials.h"
#include "DebrisShapes.h"
#include "TexelBuffer.h"
#include "TileBoxes.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/GL.h"

namespace fx {

constexpr int kAtlasWidth = kAtlasColumns * kAtlasTile, kAtlasHeight = kAtlasRows * kAtlasTile;

struct DebrisDrawInputs {
    GLuint effect = 0;          // this frame's effect picture, premultiplied, internal size ("fxTex")
    int effectSize[2] = {0, 0};      // its width and height
    GLuint atlas = 0;           // the front atlas, 384 x 256 RGBA8
    GLuint state[4] = {0, 0, 0, 0};  // front members of s0..s3, 96 x 1 RGBA32F
    float lastDt = 1.0f / 60.0f;     // the frame step
    float aspect = 1.7778f;          // of the internal size
    float ptime = 0.0f;              // the debris clock after this frame's advance
    const DebrisMaterial* material = nullptr;
    GLuint hostFramebuffer = 0;      // drawn into, over the host viewport
    GLint viewport[4] = {0, 0, 0, 0};
};

class DebrisRenderer {
public:
    DebrisRenderer() = default;
    DebrisRenderer(const DebrisRenderer&) = delete;
    DebrisRenderer& operator=(const DebrisRenderer&) = delete;

    // Compiles the programs on the current context; false leaves none built.
    bool build();
    bool isBuilt() const;
    // Writes the output into the host framebuffer over the host viewport,
    // which is current again afterwards, as is every other binding.
    void draw(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad);
    // At set-up, for the driver's draw-time compile: every program once, as
    // frames with pieces draw them (the bins with and without the opaque
    // table, each shape over bins that hold pieces, the effect over those
    // that do not, at the output's size and any other), with a renderer of
    // its own whose bins follow `in`'s viewport; the output programs into
    // each of `outputs` (framebuffers of the host's formats). `in.material`
    // may be any. False when a program did not build.
    bool warm(const DebrisDrawInputs& in, const std::vector<GLuint>& outputs, const ffglex::FFGLScreenQuad& quad) const;
    // Every GL object; build() may run again later.
    void release();

    // For tests: the bins of the last draw (RGBA32F, one bit per slot, 24
    // slots per channel), and a switch that makes their allocation fail.
    const ffglex::FFGLFBO& bins() const { return bins_; }
    void failBinAllocation(bool fail) { failBins_ = fail; }
    // For tests: the boxes from the geometry stage on any driver, from the
    // next build() on.
    void forceGeometryBoxes(bool force) { forceGeometryBoxes_ = force; }

    // Output pixels per bin side.
    static constexpr int kBinSize = ::fx::kBinSize;

private:
    // One output program per shape, and a second for the gas puff when it is
    // lit (a glowing share below one half).
    static constexpr int kTilePrograms = kShapePixel + 2;
    static int tileProgramFor(const DebrisMaterial& m);

    bool binsFor(int width, int height);
    bool slotsReady();
    bool anySlotToBin() const;
    void drawEffect(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad);
    void drawSlots(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad);
    void drawOpaque(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad);
    void drawBins(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad);
    void drawTiles(const DebrisDrawInputs& in, const ffglex::FFGLScreenQuad& quad);
    void drawOverBins(ffglex::FFGLShader& p, int firstRow, int endRow, bool emptyBins, const DebrisDrawInputs& in,
                      const ffglex::FFGLScreenQuad& quad, int run);
    bool makeBoxes(const DebrisDrawInputs& in);
    static int sameSize(const DebrisDrawInputs& in);
    void drainIfSoftware() const;

    ffglex::FFGLShader slotProgram_;    // what each slot looks like this frame
    ffglex::FFGLShader opaqueProgram_;  // the bins the effect covers whole
    ffglex::FFGLShader binProgram_;     // bins every live piece
    // [1] for an effect of the viewport's size, [0] for any other.
    ffglex::FFGLShader effectPrograms_[2];  // the effect alone, everywhere
    ffglex::FFGLShader emptyBinsPrograms_[2];  // the effect alone, over the bins without pieces
    ffglex::FFGLShader tilePrograms_[kTilePrograms];  // the pieces, over the bins that hold them
    ffglex::FFGLShader shadowlessPrograms_[kTilePrograms];  // the same above the floor's contact shadow
    ffglex::FFGLFBO slots_;  // kDebrisSlots x 17 RGBA32F, see slots.fs.glsl
    TexelBuffer slotTable_;  // the same, as the passes read it
    ffglex::FFGLFBO bins_;
    ffglex::FFGLFBO opaque_;  // the same size, RGBA8: 1 where the effect covers the bin whole
    TexelBuffer binTable_;  // the same, as the passes read it
    std::vector<float> binsRead_;       // the bins read back, for the CPU's boxes
    TileCover cover_;                   // their cover: the empty bins, those at the floor, the rest
    int maxPointSide_ = 1;              // the driver's widest point
    BoxMesh boxes_;
    bool failBins_ = false;
    bool software_ = false;  // Mesa's llvmpipe or softpipe
    bool cpuBoxes_ = false;
    bool forceGeometryBoxes_ = false;
};

}  // namespace fx
