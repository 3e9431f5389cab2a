/*
 * Moves a 2D texture's texels into a buffer object that a buffer texture exposes to shaders.
 * create() sizes the storage and remembers the current context, fillFrom() refreshes it on the
 * GPU, and read() brings a range back to the CPU. release() hands the deletion to the remembered
 * context.
 */
#include "TexelBuffer.h"

#include "ffgl/ffglex/Scoped.h"

namespace fx {

namespace {

constexpr GLsizeiptr kTexelBytes = 16;

}  // namespace

bool TexelBuffer::create(int width, int rows) {
    release();
    owner_ = ffglex::currentContext();
    glGenBuffers(1, &buffer_);
    {
        ffglex::ScopedBufferBinding bind(GL_TEXTURE_BUFFER, buffer_);
        glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(width) * rows * kTexelBytes, nullptr, GL_STREAM_COPY);
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_BUFFER, texture_);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer_);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (buffer_ == 0 || texture_ == 0) {
        release();
        return false;
    }
    return true;
}

void TexelBuffer::fillFrom(GLuint texture2D, GLuint spareUnit) {
    ffglex::ScopedSamplerActivation unit(spareUnit);
    ffglex::Scoped2DTextureBinding bind(texture2D);
    ffglex::ScopedBufferBinding pack(GL_PIXEL_PACK_BUFFER, buffer_);
    // The bound pack buffer turns the null pointer into byte offset 0; the texture must not hold
    // more texels than create() made room for.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, nullptr);
}

void TexelBuffer::read(int first, int count, void* out) const {
    ffglex::ScopedBufferBinding bind(GL_COPY_READ_BUFFER, buffer_);
    glGetBufferSubData(GL_COPY_READ_BUFFER, first * kTexelBytes, count * kTexelBytes, out);
}

// Only on the context that made the names: elsewhere they may be another
// context's objects.
void TexelBuffer::release() {
    if (texture_ || buffer_) {
        // The names are captured by value, so zeroing the members below can't affect the deletion.
        ffglex::deleteOnContext(owner_, [texture = texture_, buffer = buffer_] {
            if (texture) glDeleteTextures(1, &texture);
            if (buffer) glDeleteBuffers(1, &buffer);
        });
    }
    texture_ = buffer_ = 0;
    owner_ = 0;
}

}  // namespace fx
