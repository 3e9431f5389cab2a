// Where the motion reveal shows none of the effect. With "Motion" 1 the main
// wrapper gives a pixel whose reveal reads at most 0.02 its source picture
// alone, whatever the effect draws there; a tile all of whose reveal reads
// are such draws with a program that only samples the source, and a still
// scene then costs little more than a copy where nothing moves. Two small
// passes find those tiles: the largest reveal of each block of the history,
// then of the blocks a tile's bilinear reads can reach.
#pragma once

#include <string>

#include "RenderTargets.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglqs/Plugin.h"

namespace fx {

// What one frame's reveal marks read.
struct RevealTileFrame {
    GLuint reveal = 0;  // the motion history (r: the trail the wrapper reads)
    Size revealSize;    // its size
    Size grid;          // the main pass's tiles
    float stepX = 1.0f, stepY = 1.0f;  // a tile's size, in picture units
};

class RevealTiles {
public:
    static constexpr int kBlock = 8;  // history texels a side of a block

    RevealTiles() = default;
    RevealTiles(const RevealTiles&) = delete;
    RevealTiles& operator=(const RevealTiles&) = delete;

    // `sourceText` is the main program's text that draws the source alone.
    bool compile(const ffglqs::Plugin& effect, const std::string& sourceText);
    bool isReady() const { return blockProgram_.IsReady() && tileProgram_.IsReady() && source_.IsReady(); }
    void release();

    // One texel per tile of `f.grid`: r is 1 where the effect may show. False
    // when the marks cannot be drawn (the pass then draws every tile with
    // the effect). The viewport is left at the marks' size.
    bool mark(GLuint hostFramebuffer, const RevealTileFrame& f, const ffglex::FFGLScreenQuad& quad);
    GLuint shown() const { return shown_.GetTextureID(); }
    const ffglex::FFGLFBO& shownTarget() const { return shown_; }
    // The program of the tiles where it cannot: a main version, drawn as the
    // other versions are (main.vs.glsl).
    ffglex::FFGLShader& sourceProgram() { return source_; }

private:
    ffglex::FFGLShader blockProgram_, tileProgram_, source_;
    ffglex::FFGLFBO blocks_, shown_;
};

}  // namespace fx
