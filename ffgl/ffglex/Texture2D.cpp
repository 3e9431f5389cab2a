/*
 * Keeps a GL texture name together with its size and format, so that the three move and reset as
 * one. allocate empties the object first and fills the fields only once a name exists, while wrap
 * takes them from its arguments without asking GL. allocate and the header's upload both get their
 * data type from texelType.
 */
#include "Texture2D.h"

#include <utility>

#include "Scoped.h"

namespace ffglex {

Texture2D::Texture2D(Texture2D&& other) noexcept
    : name_(std::move(other.name_)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      format_(std::exchange(other.format_, 0)) {}

Texture2D& Texture2D::operator=(Texture2D&& other) noexcept {
    if (this != &other) {
        name_ = std::move(other.name_);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        format_ = std::exchange(other.format_, 0);
    }
    return *this;
}

Texture2D Texture2D::wrap(GLuint name, GLsizei width, GLsizei height, GLenum internalFormat) {
    Texture2D t;
    t.name_ = GLNames<GLKind::Texture>::wrap(name);
    t.width_ = width;
    t.height_ = height;
    t.format_ = internalFormat;
    return t;
}

GLenum Texture2D::texelType(GLenum internalFormat) {
    // Anything but GL_RGBA8 counts as float: a GL_RGBA16F texel is read as four 32-bit floats, 16
    // bytes.
    return internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
}

bool Texture2D::allocate(GLsizei width, GLsizei height, GLenum internalFormat, const void* texels, GLenum filter) {
    release();
    // The fields are 0 by now, so a failure leaves no stale size behind.
    if (!name_.create()) return false;
    width_ = width;
    height_ = height;
    format_ = internalFormat;
    // Always unit 0's binding we borrow: it is the one the contract says is
    // active outside our calls.
    Scoped2DTextureBinding bind(name_.id());
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA,
                 texelType(internalFormat), texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With level 0 the last one, the texture stays complete even under a mipmapping filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return true;
}

void Texture2D::release() {
    name_.release();
    width_ = height_ = 0;
    format_ = 0;
}

}  // namespace ffglex
