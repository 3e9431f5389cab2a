// Where the inertia displacement can move the picture. The main wrapper fades
// a displacement shorter than kInertiaRest to nothing, so a tile whose nine
// taps reach only such values draws the same picture with the program that
// leaves the displacement out; a software rasteriser then skips the taps
// there. Each frame this stage marks the main pass's tiles from the body
// field; the main pass draws the marked tiles with the taps and the rest
// without.
// The same marks tell where the 3D finish needs its outline work: in a tile
// whose mask field is one value wherever the slopes read, the normal faces
// the viewer and the volume look gives back its input when the field is
// filled or empty; in one whose wide blur stays off the rim's band, the rim
// draws nothing; in one where the wide blur the shadows read stays at or
// under their foot, or at or over their top, the shadow is one value. The
// main pass draws such tiles with the versions that leave that work out.
#pragma once

#include "RenderTargets.h"
#include "TileReduction.h"
#include "ffgl/ffglex/Texture2D.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/Scoped.h"

namespace fx {

// The wrapper's fade starts here (its smoothstep's lower edge).
constexpr float kInertiaRest = 0.0015f;
// The wrapper caps the displacement at this length before "Inertia" scales it.
constexpr float kInertiaCap = 0.02f;

// Where the finish's rim can show, as the wrapper calls it: make3DPM's
// rimTube3 with width "Studio_3D" x 0.6, inset 0.35 and lumpiness 0.55 lies
// where the wide blur is within (0.05 + 0.14 x width) x (1 + 0.6 x 0.55) of
// 0.5 + 0.2 x 0.35, its noise at its largest; a little more, for rounding.
struct RimBand {
    float centre, reach;
};
RimBand rimBand(float studio3D);

// What the marks read of a frame.
struct TileFrame {
    GLuint bodyField = 0;   // unit 5's texture
    Size field;             // the body and mask fields' size
    int width = 0, height = 0;  // the main pass's picture
    float aspectYX = 1.0f;  // its resolution height over width, which shapes the taps
    float inertia = 0.0f;   // "Inertia" when the wrapper displaces the picture, else 0
    // The wrapper reads the displacement from the low-passed field (half
    // floats, rg), each of whose texels holds the taps at its centre: the
    // marks then read it where the pixels do.
    bool lowPassed = false;
    GLuint inertiaField = 0;
    bool splitMoving = false;  // tell the tiles the taps can move
    bool finish = false;       // tell the tiles by the finish's outline
    GLuint maskField = 0;      // the current mask field
    float studio3D = 0.0f;     // 0: no rim
    bool volume = false;       // the volume look is drawn
    bool shade = false;        // with finish, tell the tiles whose shadow is one value
    // The motion history's summary (RevealTiles), or 0: a is then 1.
    GLuint revealBlocks = 0;
    Size revealSize;  // the history's size
    int revealBlock = 1;  // history texels a side of a block
};

class InertiaTiles {
public:
    static constexpr int kTilePixels = 64;  // llvmpipe's own tile

    InertiaTiles() = default;
    InertiaTiles(const InertiaTiles&) = delete;
    InertiaTiles& operator=(const InertiaTiles&) = delete;

    bool compile();
    bool isReady() const { return program_.IsReady() && reduction_.isReady(); }
    void release();

    // Marks the tiles of the main pass. False when the marks cannot be
    // drawn; the main pass then draws every pixel with the full version. The
    // viewport is left at the marks' size.
    bool mark(GLuint hostFramebuffer, const TileFrame& f, const ffglex::FFGLScreenQuad& quad);

    // The marks of the last mark(), one texel per tile (r moving, g the rim
    // may show, b the slopes are needed, a the motion reveal may keep some
    // of the effect), and the grid. Tile (x, y) is at texelOf(x, y): the
    // grid's rows are laid side by side in groups (fold()), so that the
    // marks pass spans several of llvmpipe's bins, each drawn by a thread
    // of its own, where the grid alone would fit in one.
    GLuint marks() const { return target_.GetTextureID(); }
    const ffglex::FFGLFBO& marksTarget() const { return target_; }
    // Beside them, one RG8 texel per tile: r 1 where the finish's shadow may
    // vary over the tile, else g 1 where it is whole and 0 where it is none.
    GLuint shade() const { return shade_.id(); }
    Size grid() const { return grid_; }
    // Across: the texels of a row of tiles; up: the rows side by side.
    Size fold() const { return fold_; }
    Size texelOf(int x, int y) const { return Size{x + fold_.w * (y % fold_.h), y / fold_.h}; }
    int count() const { return grid_.w * grid_.h; }
    // A tile's size as a fraction of the picture.
    float stepX() const { return stepX_; }
    float stepY() const { return stepY_; }
    // The main pass may draw this grid's tiles as points (ScopedTilePoints):
    // the driver draws points a tile wide and viewports of whole tiles.
    bool drawsPoints() const {
        return kTilePixels <= limits_.pointSize && grid_.w * kTilePixels <= limits_.viewport[0] &&
               grid_.h * kTilePixels <= limits_.viewport[1];
    }

private:
    bool makeTargets(Size grid, GLuint hostFramebuffer);

    TileReduction reduction_;
    ffglex::FFGLShader program_;
    ffglex::FFGLFBO target_;
    ffglex::Texture2D shade_;  // target_'s second colour attachment
    Size grid_;
    Size fold_{1, 1};
    float stepX_ = 1.0f, stepY_ = 1.0f;
    struct Limits {
        float pointSize = 1.0f;
        GLint viewport[2] = {0, 0};
    } limits_;
};

// While alive, the main pass draws its tiles as points over the picture at
// (x, y, width, height): the viewport covers the grid's whole tiles, so the
// centres of the last row's and column's cut tiles lie inside it, and the
// scissor keeps their squares to the picture. On exit the viewport is the
// picture's again, the scissor box what it was, and the scissor test and
// program point size are off, as the host hands them over.
class ScopedTilePoints {
public:
    ScopedTilePoints(int x, int y, int width, int height, Size grid);
    ~ScopedTilePoints();
    ScopedTilePoints(const ScopedTilePoints&) = delete;
    ScopedTilePoints& operator=(const ScopedTilePoints&) = delete;

private:
    GLint picture_[4];
    GLint scissor_[4] = {0, 0, 0, 0};
    ffglex::ScopedProgramPointSize sized_;
};

}  // namespace fx
