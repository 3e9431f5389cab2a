/*
 * Keeps one buffer object that is both the target of a pixel read and the storage behind a buffer
 * texture, so shaders see new texels without a second upload. create() must succeed before a fill,
 * because it sets the size that is read.
 */
#include "SlotTable.h"

namespace fx {

bool SlotTable::create(int width, int rows) {
    release();
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_TEXTURE_BUFFER, buffer_);
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(width) * rows * 4 * static_cast<GLsizeiptr>(sizeof(float)),
                 nullptr, GL_STREAM_COPY);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_BUFFER, texture_);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer_);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (buffer_ == 0 || texture_ == 0) {
        release();
        return false;
    }
    width_ = width;
    rows_ = rows;
    return true;
}

void SlotTable::fillFromReadFramebuffer() {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
    // With a pack buffer bound, the null pointer means byte offset 0 in it, not client memory.
    glReadPixels(0, 0, width_, rows_, GL_RGBA, GL_FLOAT, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void SlotTable::release() {
    if (texture_) glDeleteTextures(1, &texture_);
    if (buffer_) glDeleteBuffers(1, &buffer_);
    texture_ = buffer_ = 0;
    width_ = rows_ = 0;
}

}  // namespace fx
