// A render target: one framebuffer with one 2D colour texture at attachment 0.
#pragma once

#include "GL.h"
#include "GLContexts.h"

namespace ffglex {

class FFGLFBO {
public:
    FFGLFBO() = default;
    ~FFGLFBO();  // releases nothing: GL objects go in the GL clean-up, on the context
    FFGLFBO(const FFGLFBO&) = delete;
    FFGLFBO& operator=(const FFGLFBO&) = delete;
    FFGLFBO(FFGLFBO&& other) noexcept;
    FFGLFBO& operator=(FFGLFBO&& other) noexcept;

    // Level-0 storage of the size and format, no data, linear filtering and
    // clamp-to-edge on both axes. False when the framebuffer is incomplete (the
    // target is then released), when a side is past GL_MAX_TEXTURE_SIZE (GL
    // is not asked) or when the target is already allocated. The
    // framebuffers bound before are bound again afterwards.
    bool Initialise(GLsizei width, GLsizei height, GLenum internalFormat = GL_RGBA8);
    // Deletes the framebuffer and texture (once their own context is
    // current, see GLContexts); does nothing when not allocated. GL errors
    // a failed allocation raised are consumed (see GLErrorScope).
    void Release();

    bool IsAllocated() const { return fbo_ != 0; }
    GLuint GetGLID() const { return fbo_; }
    GLuint GetTextureID() const { return texture_; }
    GLsizei GetWidth() const { return width_; }
    GLsizei GetHeight() const { return height_; }
    GLenum GetInternalFormat() const { return format_; }

private:
    GLuint fbo_ = 0;
    GLuint texture_ = 0;
    GLsizei width_ = 0;
    GLsizei height_ = 0;
    GLenum format_ = 0;
    ContextId owner_ = 0;
};

}  // namespace ffglex
