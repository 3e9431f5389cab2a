#include "FFGLFBO.h"

#include <utility>

#include "GLErrors.h"
#include "Scoped.h"

namespace ffglex {

FFGLFBO::~FFGLFBO() = default;

FFGLFBO::FFGLFBO(FFGLFBO&& other) noexcept
    : fbo_(std::exchange(other.fbo_, 0)),
      texture_(std::exchange(other.texture_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      format_(std::exchange(other.format_, 0)),
      owner_(std::exchange(other.owner_, 0)) {}

FFGLFBO& FFGLFBO::operator=(FFGLFBO&& other) noexcept {
    if (this != &other) {
        fbo_ = std::exchange(other.fbo_, 0);
        texture_ = std::exchange(other.texture_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        format_ = std::exchange(other.format_, 0);
        owner_ = std::exchange(other.owner_, 0);
    }
    return *this;
}

bool FFGLFBO::Initialise(GLsizei width, GLsizei height, GLenum internalFormat) {
    if (IsAllocated() || width <= 0 || height <= 0) return false;
    // A size past the driver's limit is refused without asking the driver:
    // llvmpipe overflows its stack on a width in the billions, which a host's
    // garbage texture record can lead to.
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    if (most <= 0 || width > most || height > most) return false;
    width_ = width;
    height_ = height;
    format_ = internalFormat;
    owner_ = currentContext();
    // A size or format the driver refuses raises errors that are ours.
    GLErrorScope errors;

    glGenTextures(1, &texture_);
    {
        // Always unit 0's binding we borrow: it is the one the contract says
        // is active outside our calls.
        Scoped2DTextureBinding tex(texture_);
        const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, type, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }

    glGenFramebuffers(1, &fbo_);
    GLenum status = GL_FRAMEBUFFER_UNDEFINED;
    {
        ScopedFBOBinding bind(fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (errors.failed() || status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    return true;
}

void FFGLFBO::Release() {
    if (fbo_ || texture_) {
        deleteOnContext(owner_, [fbo = fbo_, texture = texture_] {
            if (fbo) glDeleteFramebuffers(1, &fbo);
            if (texture) glDeleteTextures(1, &texture);
        });
    }
    owner_ = 0;
    fbo_ = 0;
    texture_ = 0;
    width_ = 0;
    height_ = 0;
    format_ = 0;
}

}  // namespace ffglex
