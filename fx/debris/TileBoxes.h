// The cover of the bins that hold slots (or of those that hold none), worked
// out on the CPU from the bins read back. A software rasteriser runs the
// tile geometry stage on the CPU anyway, one slow invocation after another,
// and has the bins finished before it may start; there a plain loop over the
// read-back table is far cheaper.
//
// Whole bins go out as squares, drawn as points: a box's two triangles share
// a diagonal, and every 4 x 4 block of pixels it crosses is shaded once for
// each triangle, which on rows of bins 8 pixels tall is half as much work
// again. Aligned groups of 2^k x 2^k bins that all go out become one square.
// Only the bins the output's right or top edge cuts go out as boxes, as a
// point's square would reach past the viewport.
#pragma once

#include <vector>

#include "ffgl/ffglex/GL.h"
#include "ffgl/ffglex/GLObjects.h"

namespace fx {

// The bins over the output.
struct BinGrid {
    int across = 0, up = 0;       // bins
    int width = 0, height = 0;    // output pixels, at most across (up) times binSize
    int binSize = 8;              // output pixels per bin side
    int maxSide = 8;              // the widest square a point may draw, in pixels
};

// One draw's share of a TileCover: its points, then its triangles' vertices.
struct CoverRun {
    int firstPoint = 0, points = 0;
    int firstVertex = 0, vertices = 0;
};

// Vertices of three floats: x and y in clip space, then the point's side in
// pixels (0 for triangles). Points come first, then triangles.
class TileCover {
public:
    void clear();
    // Adds a run over the bins of rows firstRow..endRow - 1 that hold a slot
    // (emptyBins: that hold none) and returns its number. `bins` is the
    // table row by row, four floats a bin.
    int add(const std::vector<float>& bins, const BinGrid& grid, int firstRow, int endRow, bool emptyBins);
    // The vertices of every run added: all points, and after them all
    // triangles.
    const std::vector<GLfloat>& points() const { return points_; }
    const std::vector<GLfloat>& triangles() const { return triangles_; }
    // A run, its indices counting from the first point.
    CoverRun run(int k) const;

private:
    void square(const BinGrid& grid, int level, int x, int y);
    void box(const BinGrid& grid, int x0, int x1, int y0, int y1);

    std::vector<GLfloat> points_, triangles_;
    std::vector<CoverRun> runs_;
    std::vector<unsigned char> levels_;  // the squares' pyramid, level after level
    std::vector<size_t> levelStart_;
    std::vector<int> levelAcross_, levelUp_;
};

// Vertices uploaded each frame into one buffer that only grows.
class BoxMesh {
public:
    // The cover's points, then its triangles, in one buffer.
    bool upload(const TileCover& cover);
    // One run, with whatever program is bound; its vertex stage sets
    // gl_PointSize from the third component.
    void draw(const CoverRun& run) const;
    void release();

private:
    // The array first: it goes first, before the buffer it points at.
    ffglex::Buffer vbo_;
    ffglex::VertexArray vao_;
};

}  // namespace fx
