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
    owner_ = currentContext();
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    if (!vao_ || !vbo_) {
        Release();
        return false;
    }
    ScopedVAOBinding vao(vao_);
    // The array-buffer binding is context state, not the VAO's: the guard
    // puts it back to 0 while the VAO keeps the attribute pointers.
    ScopedBufferBinding vbo(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    return true;
}

void FFGLScreenQuad::Draw() const {
    if (!vao_) return;
    ScopedVAOBinding vao(vao_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void FFGLScreenQuad::DrawInstances(GLsizei count) const {
    if (!vao_ || count < 1) return;
    ScopedVAOBinding vao(vao_);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
}

void FFGLScreenQuad::Release() {
    if (vbo_ || vao_) {
        deleteOnContext(owner_, [vbo = vbo_, vao = vao_] {
            if (vbo) glDeleteBuffers(1, &vbo);
            if (vao) glDeleteVertexArrays(1, &vao);
        });
    }
    owner_ = 0;
    vbo_ = 0;
    vao_ = 0;
}

}  // namespace ffglex
