// The slots' per-frame table (slots.fs.glsl) copied into a buffer texture.
// Every pixel the pieces cover reads several of its texels per slot it
// visits; a buffer texel is a plain indexed load, several times cheaper than
// a 2D texelFetch on a software rasteriser, and no dearer on a GPU.
#pragma once

#include "ffgl/ffglex/GL.h"

namespace fx {

class SlotTable {
public:
    SlotTable() = default;
    ~SlotTable() { release(); }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Room for width x rows RGBA32F texels; texel (i, k) sits at k * width + i.
    bool create(int width, int rows);
    bool isCreated() const { return texture_ != 0; }
    // Copies the read framebuffer's width x rows corner in, on the GPU.
    // Leaves the pack buffer binding at 0.
    void fillFromReadFramebuffer();
    GLuint texture() const { return texture_; }
    void release();

private:
    GLuint buffer_ = 0;
    GLuint texture_ = 0;
    int width_ = 0, rows_ = 0;
};

}  // namespace fx
