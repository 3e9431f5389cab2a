// The full-screen quad every pass draws: attribute 0 position, attribute 1
// texture coordinate, (0, 0) at the bottom left.
#pragma once

#include "GL.h"
#include "GLObjects.h"

namespace ffglex {

class FFGLScreenQuad {
public:
    FFGLScreenQuad() = default;
    FFGLScreenQuad(const FFGLScreenQuad&) = delete;
    FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;

    bool Initialise();
    // Draws with whatever program is bound.
    void Draw() const;
    // The quad `count` times, gl_InstanceID telling them apart.
    void DrawInstances(GLsizei count) const;
    // `count` points, one an instance, at the quad's first vertex (the
    // vertex shader places and sizes them).
    void DrawPoints(GLsizei count) const;
    // Deletes once its own context is current (see GLContexts).
    void Release();
    bool IsReady() const { return vao_.valid(); }

private:
    // The array first: it goes first, before the buffer it points at.
    Buffer vbo_;
    VertexArray vao_;
};

}  // namespace ffglex
