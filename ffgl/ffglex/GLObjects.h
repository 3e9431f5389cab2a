// GL objects owned by types. Each owner is move-only and holds its names in a
// GLNames, which makes them on the current context and gives them back
// through deleteOnContext only: an object is deleted while its own context is
// current, never in another one that happens to use the same name.
//
// Making an owner touches no GL. The GL clean-up releases every owner
// explicitly; an owner destroyed while it still holds an object hands it to
// the same deferred deletion rather than leak it silently.
#pragma once

#include <array>
#include <utility>

#include "GL.h"
#include "GLContexts.h"

namespace ffglex {

enum class GLKind { Texture, Buffer, VertexArray, Framebuffer, Query, Sampler };

// `count` fresh names of `kind` on the current context into `names`; false
// (and all names 0) when GL gave fewer.
bool genNames(GLKind kind, int count, GLuint* names);
// Deletes `count` names of `kind` made on `owner` now when `owner` is
// current, else once it is (see deleteOnContext).
void deleteNames(GLKind kind, ContextId owner, const GLuint* names, int count);
// Deletes them at once: for the hook of a context that retires while
// current (see onContextRetired), whose record is gone already.
void deleteNamesNow(GLKind kind, const GLuint* names, int count);

template <GLKind Kind, int Count = 1>
class GLNames {
public:
    GLNames() = default;
    ~GLNames() { release(); }
    GLNames(const GLNames&) = delete;
    GLNames& operator=(const GLNames&) = delete;
    GLNames(GLNames&& other) noexcept : names_(other.names_), owner_(other.owner_), owned_(other.owned_) {
        other.forget();
    }
    GLNames& operator=(GLNames&& other) noexcept {
        if (this != &other) {
            release();
            names_ = other.names_;
            owner_ = other.owner_;
            owned_ = other.owned_;
            other.forget();
        }
        return *this;
    }

    // Someone else's object (the host's): used, never deleted.
    static GLNames wrap(GLuint name) {
        static_assert(Count == 1, "wraps one name");
        GLNames n;
        n.names_[0] = name;
        return n;
    }

    // Releases what is held, then makes Count names on the current context.
    // False, holding none, when GL gave none.
    bool create() {
        release();
        if (!genNames(Kind, Count, names_.data())) return false;
        owner_ = currentContext();
        owned_ = true;
        return true;
    }
    // Deletes the names when owned (on their own context) and holds none.
    void release() {
        if (owned_) deleteNames(Kind, owner_, names_.data(), Count);
        forget();
    }

    // From the hook of the context that made them, as it retires: deleted
    // when it is current, else dropped (they went with it).
    void releaseRetired(bool current) {
        if (owned_ && current) deleteNamesNow(Kind, names_.data(), Count);
        forget();
    }

    GLuint id(int k = 0) const { return names_[static_cast<size_t>(k)]; }
    bool valid() const { return names_[0] != 0; }
    bool owns() const { return owned_; }
    ContextId context() const { return owner_; }

private:
    void forget() {
        names_.fill(0);
        owner_ = 0;
        owned_ = false;
    }

    std::array<GLuint, Count> names_{};
    ContextId owner_ = 0;
    bool owned_ = false;
};

using Framebuffer = GLNames<GLKind::Framebuffer>;
using VertexArray = GLNames<GLKind::VertexArray>;
using Sampler = GLNames<GLKind::Sampler>;
// Query objects, `Count` at a time (a ring of timestamps, a set of timers).
template <int Count>
using Queries = GLNames<GLKind::Query, Count>;

// A buffer object and the size of its store.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept : name_(std::move(other.name_)), bytes_(std::exchange(other.bytes_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            name_ = std::move(other.name_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }

    // Makes the buffer with a store of `bytes` (from `data` when given) for
    // `usage`, bound on `target` meanwhile and 0 there afterwards.
    bool allocate(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage);
    // A new store for the buffer held, the same way; its name stays (a
    // vertex array keeps pointing at it).
    void store(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage);
    void release();

    GLuint id() const { return name_.id(); }
    bool valid() const { return name_.valid(); }
    GLsizeiptr bytes() const { return bytes_; }
    ContextId context() const { return name_.context(); }

private:
    GLNames<GLKind::Buffer> name_;
    GLsizeiptr bytes_ = 0;
};

// A buffer texture over a buffer of its own: the texels of `internalFormat`
// laid out in the buffer, read in shaders by texelFetch.
class BufferTexture {
public:
    bool allocate(GLsizeiptr bytes, GLenum internalFormat, GLenum usage);
    void release();

    GLuint texture() const { return texture_.id(); }
    GLuint buffer() const { return buffer_.id(); }
    bool valid() const { return texture_.valid(); }

private:
    Buffer buffer_;
    GLNames<GLKind::Texture> texture_;
};

}  // namespace ffglex
