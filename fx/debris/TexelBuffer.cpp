/*
 * Sizes a buffer texture for float texels and moves data through it: a 2D texture is packed into
 * the buffer by GL, and ranges can be copied back to the CPU.
 */
#include "TexelBuffer.h"

#include "ffgl/ffglex/Scoped.h"

namespace fx {

namespace {

constexpr GLsizeiptr kTexelBytes = 16;

}  // namespace

bool TexelBuffer::create(int width, int rows) {
    return table_.allocate(static_cast<GLsizeiptr>(width) * rows * kTexelBytes, GL_RGBA32F, GL_STREAM_COPY);
}

void TexelBuffer::fillFrom(GLuint texture2D, GLuint spareUnit) {
    ffglex::ScopedSamplerActivation unit(spareUnit);
    ffglex::Scoped2DTextureBinding bind(texture2D);
    ffglex::ScopedBufferBinding pack(GL_PIXEL_PACK_BUFFER, table_.buffer());
    // With a pack buffer bound, the null pointer means byte offset 0 in it.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, nullptr);
}

void TexelBuffer::read(int first, int count, void* out) const {
    ffglex::ScopedBufferBinding bind(GL_COPY_READ_BUFFER, table_.buffer());
    glGetBufferSubData(GL_COPY_READ_BUFFER, first * kTexelBytes, count * kTexelBytes, out);
}

}  // namespace fx
