// An RGBA32F 2D texture's texels copied into a buffer texture, row after
// row. The pieces' pass reads several texels of the slot table for every
// piece at every pixel; a buffer texel is a plain indexed load, several times
// cheaper than a 2D fetch on a software rasteriser, and no dearer on a GPU.
#pragma once

#include "ffgl/ffglex/GL.h"
#include "ffgl/ffglex/GLObjects.h"

namespace fx {

class TexelBuffer {
public:
    // Room for width x rows RGBA32F texels; texel (x, y) sits at
    // y * width + x.
    bool create(int width, int rows);
    bool isCreated() const { return table_.valid(); }
    // Copies level 0 of an RGBA32F 2D texture of the same size, on the GPU.
    // Texture unit `spareUnit` is used and left unbound, unit 0 active.
    void fillFrom(GLuint texture2D, GLuint spareUnit);
    GLuint texture() const { return table_.texture(); }
    // Copies texels first..first + count - 1 into `out`; waits for the copy.
    void read(int first, int count, void* out) const;
    void release() { table_.release(); }

private:
    ffglex::BufferTexture table_;
};

}  // namespace fx
