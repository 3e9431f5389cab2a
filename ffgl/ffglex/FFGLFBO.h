// A render target: one framebuffer with one 2D colour texture at attachment 0.
#pragma once

#include "GL.h"
#include "GLObjects.h"
#include "Texture2D.h"

namespace ffglex {

class FFGLFBO {
public:
    FFGLFBO() = default;
    // The GL clean-up releases a target; one still allocated here goes the
    // way Release() sends it.
    ~FFGLFBO() = default;
    FFGLFBO(const FFGLFBO&) = delete;
    FFGLFBO& operator=(const FFGLFBO&) = delete;
    FFGLFBO(FFGLFBO&& other) noexcept = default;
    FFGLFBO& operator=(FFGLFBO&& other) noexcept = default;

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

    bool IsAllocated() const { return fbo_.valid(); }
    GLuint GetGLID() const { return fbo_.id(); }
    GLuint GetTextureID() const { return texture_.id(); }
    GLsizei GetWidth() const { return fbo_.valid() ? texture_.width() : 0; }
    GLsizei GetHeight() const { return fbo_.valid() ? texture_.height() : 0; }
    GLenum GetInternalFormat() const { return fbo_.valid() ? texture_.internalFormat() : 0; }

private:
    // The framebuffer last: it goes first, before the texture it holds.
    Texture2D texture_;
    Framebuffer fbo_;
};

}  // namespace ffglex
