// Where the motion reveal shows none of the effect. With "Motion" 1 the main
// wrapper gives a pixel whose reveal reads at most 0.02 its source picture
// alone, whatever the effect draws there; a tile all of whose reveal reads
// are such draws with a program that only samples the source, and a still
// scene then costs little more than a copy where nothing moves. A small pass
// keeps the largest reveal of each block of the history; the tile marks
// (InertiaTiles) read the blocks a tile's bilinear reads can reach.
#pragma once

#include <string>

#include "RenderTargets.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglqs/Plugin.h"

namespace fx {

class RevealTiles {
public:
    static constexpr int kBlock = 8;  // history texels a side of a block

    RevealTiles() = default;
    RevealTiles(const RevealTiles&) = delete;
    RevealTiles& operator=(const RevealTiles&) = delete;

    // `sourceText` is the main program's text that draws the source alone.
    bool compile(const ffglqs::Plugin& effect, const std::string& sourceText);
    bool isReady() const { return blockProgram_.IsReady() && source_.IsReady(); }
    void release();

    // The largest trail of each block of `reveal` (the motion history, of
    // `size`), one texel a block, exact in R8 as the history's values are
    // whole 255ths. False when it cannot be drawn (the pass then draws every
    // tile with the effect). The viewport is left at the blocks' size.
    bool summarise(GLuint hostFramebuffer, GLuint reveal, Size size, const ffglex::FFGLScreenQuad& quad);
    GLuint blocks() const { return blocks_.GetTextureID(); }
    // The program of the tiles where the reveal keeps none of the effect: a
    // main version, drawn as the other versions are (main.vs.glsl).
    ffglex::FFGLShader& sourceProgram() { return source_; }

private:
    ffglex::FFGLShader blockProgram_, source_;
    ffglex::FFGLFBO blocks_;
};

}  // namespace fx
