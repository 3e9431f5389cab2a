/*
 * Makes and deletes GL names by kind, and builds buffers and buffer textures on them. Making names
 * needs a current context and gives all of them or none. Deletion normally goes through
 * deleteOnContext, which may run it later, so it works on its own copy of the names.
 */
#include "GLObjects.h"

#include <vector>

#include "Scoped.h"

namespace ffglex {

namespace {

void gen(GLKind kind, GLsizei n, GLuint* names) {
    switch (kind) {
    case GLKind::Texture: glGenTextures(n, names); break;
    case GLKind::Buffer: glGenBuffers(n, names); break;
    case GLKind::VertexArray: glGenVertexArrays(n, names); break;
    case GLKind::Framebuffer: glGenFramebuffers(n, names); break;
    case GLKind::Query: glGenQueries(n, names); break;
    case GLKind::Sampler: glGenSamplers(n, names); break;
    }
}

void remove(GLKind kind, GLsizei n, const GLuint* names) {
    switch (kind) {
    case GLKind::Texture: glDeleteTextures(n, names); break;
    case GLKind::Buffer: glDeleteBuffers(n, names); break;
    case GLKind::VertexArray: glDeleteVertexArrays(n, names); break;
    case GLKind::Framebuffer: glDeleteFramebuffers(n, names); break;
    case GLKind::Query: glDeleteQueries(n, names); break;
    case GLKind::Sampler: glDeleteSamplers(n, names); break;
    }
}

}  // namespace

bool genNames(GLKind kind, int count, GLuint* names) {
    for (int k = 0; k < count; ++k) names[k] = 0;
    // No context, or one without the entry point (queries or samplers on a
    // bare 3.2 context): nothing is made.
    if (count < 1 || !currentContext() || (kind == GLKind::Query && !glGenQueries) ||
        (kind == GLKind::Sampler && !glGenSamplers))
        return false;
    gen(kind, count, names);
    // The glGen* calls return nothing, so a name still 0 is the sign of failure. With {5, 0, 7}, 5
    // and 7 are deleted and all three become 0, which lets GLNames::valid look at the first name
    // only.
    for (int k = 0; k < count; ++k) {
        if (names[k] != 0) continue;
        deleteNames(kind, currentContext(), names, count);
        for (int j = 0; j < count; ++j) names[j] = 0;
        return false;
    }
    return true;
}

void deleteNames(GLKind kind, ContextId owner, const GLuint* names, int count) {
    std::vector<GLuint> held;
    for (int k = 0; k < count; ++k)
        if (names[k]) held.push_back(names[k]);
    if (held.empty()) return;
    // The copy moves into the closure because GLNames::release zeroes its array right after this
    // call, perhaps long before the deletion runs.
    deleteOnContext(owner, [kind, held = std::move(held)] {
        remove(kind, static_cast<GLsizei>(held.size()), held.data());
    });
}

// Needs the context that made the names to be current; nothing here checks it. GL ignores any 0
// among them.
void deleteNamesNow(GLKind kind, const GLuint* names, int count) {
    if (count > 0) remove(kind, count, names);
}

bool Buffer::allocate(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage) {
    release();
    if (!name_.create()) return false;
    store(target, bytes, data, usage);
    return true;
}

// Replaces the whole store, so old contents are lost, and null `data` leaves the new ones
// undefined. Without a name it does nothing and `bytes_` stays.
void Buffer::store(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage) {
    if (!name_.valid()) return;
    ScopedBufferBinding bind(target, name_.id());
    glBufferData(target, bytes, data, usage);
    bytes_ = bytes;
}

void Buffer::release() {
    name_.release();
    bytes_ = 0;
}

bool BufferTexture::allocate(GLsizeiptr bytes, GLenum internalFormat, GLenum usage) {
    release();
    // Either step may fail, and the release then gives back a buffer whose texture could not be
    // made.
    if (!buffer_.allocate(GL_TEXTURE_BUFFER, bytes, nullptr, usage) || !texture_.create()) {
        release();
        return false;
    }
    glBindTexture(GL_TEXTURE_BUFFER, texture_.id());
    // The texture refers to the buffer's store and copies nothing, so the buffer must live as long
    // as the texture is read.
    glTexBuffer(GL_TEXTURE_BUFFER, internalFormat, buffer_.id());
    // Leaves 0 on the active unit's buffer-texture target, not what was bound there before.
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    return true;
}

void BufferTexture::release() {
    // The texture first: it refers to the buffer.
    texture_.release();
    buffer_.release();
}

}  // namespace ffglex
