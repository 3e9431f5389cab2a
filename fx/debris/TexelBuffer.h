// An RGBA32F 2D texture's texels copied into a buffer texture, row after
// row. The pieces' pass reads several texels of the slot table for every
// piece at every pixel; a buffer texel is a plain indexed load, several times
// cheaper than a 2D fetch on a software rasteriser, and no dearer on a GPU.
#pragma once

#include "ffgl/ffglex/GL.h"
#include "ffgl/ffglex/GLContexts.h"

namespace fx {

class TexelBuffer {
public:
    TexelBuffer() = default;
    ~TexelBuffer() { release(); }
    TexelBuffer(const TexelBuffer&) = delete;
    TexelBuffer& operator=(const TexelBuffer&) = delete;

    // Room for width x rows RGBA32F texels; texel (x, y) sits at
    // y * width + x.
    bool create(int width, int rows);
    bool isCreated() const { return texture_ != 0; }
    // Copies level 0 of an RGBA32F 2D texture of the same size, on the GPU.
    // Texture unit `spareUnit` is used and left unbound, unit 0 active.
    void fillFrom(GLuint texture2D, GLuint spareUnit);
    GLuint texture() const { return texture_; }
    // Copies texels first..first + count - 1 into `out`; waits for the copy.
    void read(int first, int count, void* out) const;
    void release();

private:
    GLuint buffer_ = 0;
    GLuint texture_ = 0;
    ffglex::ContextId owner_ = 0;  // the context the names belong to
};

}  // namespace fx
