// The tile marks read back as the main pass finds them: RGBA8, one texel a
// tile in grid order (rows from the bottom), from the marks' texture or the
// shadow's beside it, whatever their layout.
#pragma once

#include <cstdint>
#include <vector>

#include "ffgl/ffglex/GL.h"
#include "fx/InertiaTiles.h"

namespace orutest {

inline std::vector<uint8_t> readTileMarks(const fx::InertiaTiles& tiles, GLuint texture) {
    const int w = tiles.marksTarget().GetWidth(), h = tiles.marksTarget().GetHeight();
    std::vector<uint8_t> texels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    const fx::Size grid = tiles.grid();
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(grid.w) * static_cast<size_t>(grid.h) * 4);
    for (int y = 0; y < grid.h; ++y)
        for (int x = 0; x < grid.w; ++x) {
            const fx::Size t = tiles.texelOf(x, y);
            const size_t at = (static_cast<size_t>(t.h) * static_cast<size_t>(w) + static_cast<size_t>(t.w)) * 4;
            out.insert(out.end(), texels.begin() + static_cast<std::ptrdiff_t>(at),
                       texels.begin() + static_cast<std::ptrdiff_t>(at) + 4);
        }
    return out;
}

}  // namespace orutest
