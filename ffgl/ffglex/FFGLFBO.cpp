#include "FFGLFBO.h"

#include "GLErrors.h"
#include "Scoped.h"

namespace ffglex {

bool FFGLFBO::Initialise(GLsizei width, GLsizei height, GLenum internalFormat) {
    if (IsAllocated() || width <= 0 || height <= 0) return false;
    // A size past the driver's limit is refused without asking the driver:
    // llvmpipe overflows its stack on a width in the billions, which a host's
    // garbage texture record can lead to.
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    if (most <= 0 || width > most || height > most) return false;
    // A size or format the driver refuses raises errors that are ours.
    GLErrorScope errors;

    GLenum status = GL_FRAMEBUFFER_UNDEFINED;
    if (texture_.allocate(width, height, internalFormat) && fbo_.create()) {
        ScopedFBOBinding bind(fbo_.id());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_.id(), 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (errors.failed() || status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    return true;
}

void FFGLFBO::Release() {
    fbo_.release();
    texture_.release();
}

}  // namespace ffglex
