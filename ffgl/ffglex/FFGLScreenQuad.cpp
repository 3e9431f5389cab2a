#include "FFGLScreenQuad.h"

#include "Scoped.h"

namespace ffglex {

namespace {
// x, y, u, v as a triangle strip.
constexpr GLfloat kVertices[] = {
    -1.0f, -1.0f, 0.0f, 0.0f,  //
    1.0f,  -1.0f, 1.0f, 0.0f,  //
    -1.0f, 1.0f,  0.0f, 1.0f,  //
    1.0f,  1.0f,  1.0f, 1.0f,  //
};
}  // namespace

bool FFGLScreenQuad::Initialise() {
    if (IsReady()) return true;
    if (!vao_.create() || !vbo_.allocate(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW)) {
        Release();
        return false;
    }
    ScopedVAOBinding vao(vao_.id());
    // The array-buffer binding is context state, not the VAO's: the guard
    // puts it back to 0 while the VAO keeps the attribute pointers.
    ScopedBufferBinding vbo(GL_ARRAY_BUFFER, vbo_.id());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    return true;
}

void FFGLScreenQuad::Draw() const {
    if (!vao_.valid()) return;
    ScopedVAOBinding vao(vao_.id());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void FFGLScreenQuad::DrawInstances(GLsizei count) const {
    if (!vao_.valid() || count < 1) return;
    ScopedVAOBinding vao(vao_.id());
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
}

void FFGLScreenQuad::DrawPoints(GLsizei count) const {
    if (!vao_.valid() || count < 1) return;
    ScopedVAOBinding vao(vao_.id());
    glDrawArraysInstanced(GL_POINTS, 0, 1, count);
}

void FFGLScreenQuad::Release() {
    vao_.release();
    vbo_.release();
}

}  // namespace ffglex
