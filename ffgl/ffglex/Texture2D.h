// A 2D texture of one level, and its size and format. Owned (made here and
// deleted on its own context, see GLObjects.h) or wrapped (the host's).
#pragma once

#include "GLObjects.h"

namespace ffglex {

class Texture2D {
public:
    Texture2D() = default;
    Texture2D(Texture2D&& other) noexcept;
    Texture2D& operator=(Texture2D&& other) noexcept;
    // Someone else's texture of the size given: used, never deleted.
    static Texture2D wrap(GLuint name, GLsizei width, GLsizei height, GLenum internalFormat = GL_RGBA8);

    // Releases what is held, then makes level 0 of the size and format,
    // from RGBA `texels` when given (bytes for GL_RGBA8, floats for the
    // float formats), `filter` both ways, clamped edges, no further levels.
    // Unit 0's binding is borrowed and left at 0. GL errors are the
    // caller's to read; false only when no name could be made.
    bool allocate(GLsizei width, GLsizei height, GLenum internalFormat, const void* texels = nullptr,
                  GLenum filter = GL_LINEAR);
    // Replaces the texels of the rectangle, of the type the format takes.
    // Unit 0's binding is borrowed and left at 0. (Here, so that only who
    // calls it imports the entry point.)
    void upload(GLint x, GLint y, GLsizei width, GLsizei height, const void* texels) const {
        if (!name_.valid()) return;
        glBindTexture(GL_TEXTURE_2D, name_.id());
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, texelType(format_), texels);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void release();

    GLuint id() const { return name_.id(); }
    bool valid() const { return name_.valid(); }
    bool owns() const { return name_.owns(); }
    GLsizei width() const { return width_; }
    GLsizei height() const { return height_; }
    GLenum internalFormat() const { return format_; }
    ContextId context() const { return name_.context(); }

    // The texel type RGBA data of `internalFormat` comes in.
    static GLenum texelType(GLenum internalFormat);

private:
    GLNames<GLKind::Texture> name_;
    GLsizei width_ = 0;
    GLsizei height_ = 0;
    GLenum format_ = 0;
};

}  // namespace ffglex
