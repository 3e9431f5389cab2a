// The boxes over the bins that hold slots (or those that hold none), worked
// out on the CPU from the bins read back. A software rasteriser runs the
// tile geometry stage on the CPU anyway, one slow invocation after another,
// and has the bins finished before it may start; there a plain loop over the
// read-back table is far cheaper, and the boxes go out as triangles.
#pragma once

#include <vector>

#include "ffgl/ffglex/GL.h"
#include "ffgl/ffglex/GLContexts.h"

namespace fx {

// Appends two triangles (x, y in clip space) per box over the bins of rows
// firstRow..endRow - 1 that hold a slot (emptyBins: that hold none): one box
// per run along a row, over the rows below that are alike. `bins` is the
// table row by row, four floats a bin; `binFrac` the output size over the
// bins times their size (<= 1), as the geometry stage takes it.
void appendTileBoxes(const std::vector<float>& bins, int across, int firstRow, int endRow, bool emptyBins,
                     float binFracX, float binFracY, std::vector<GLfloat>& out);

// Triangles uploaded each frame into one buffer that only grows.
class BoxMesh {
public:
    BoxMesh() = default;
    ~BoxMesh() { release(); }
    BoxMesh(const BoxMesh&) = delete;
    BoxMesh& operator=(const BoxMesh&) = delete;

    bool upload(const std::vector<GLfloat>& xy);
    // Vertices first..first + count - 1, with whatever program is bound.
    void draw(int first, int count) const;
    void release();

private:
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
    GLsizeiptr capacity_ = 0;
    ffglex::ContextId owner_ = 0;
};

}  // namespace fx
