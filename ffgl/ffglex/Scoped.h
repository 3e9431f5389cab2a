// One small guard per binding point. The host hands us its context in the
// default state and wants it back that way, so every guard restores the
// default binding (0) on exit, except the framebuffer guard, which restores
// the framebuffer that was bound (the host's).
#pragma once

#include "GL.h"

namespace ffglex {

class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(GLuint program) { glUseProgram(program); }
    ~ScopedShaderBinding() { glUseProgram(0); }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
};

// Makes texture unit `unit` active; unit 0 is active again afterwards.
class ScopedSamplerActivation {
public:
    explicit ScopedSamplerActivation(GLuint unit) { glActiveTexture(GL_TEXTURE0 + unit); }
    ~ScopedSamplerActivation() { glActiveTexture(GL_TEXTURE0); }
    ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
    ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;
};

// Binds a 2D texture on the active unit, unbinds it on exit.
class Scoped2DTextureBinding {
public:
    explicit Scoped2DTextureBinding(GLuint texture) { glBindTexture(GL_TEXTURE_2D, texture); }
    ~Scoped2DTextureBinding() { glBindTexture(GL_TEXTURE_2D, 0); }
    Scoped2DTextureBinding(const Scoped2DTextureBinding&) = delete;
    Scoped2DTextureBinding& operator=(const Scoped2DTextureBinding&) = delete;
};

// Binds a framebuffer for drawing and reading. On exit the framebuffers that
// were bound before are bound again; pass them when known to skip the query.
class ScopedFBOBinding {
public:
    explicit ScopedFBOBinding(GLuint fbo) {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        restoreDraw_ = static_cast<GLuint>(draw);
        restoreRead_ = static_cast<GLuint>(read);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    }
    ScopedFBOBinding(GLuint fbo, GLuint restoreTo) : restoreDraw_(restoreTo), restoreRead_(restoreTo) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    }
    ~ScopedFBOBinding() {
        if (restoreDraw_ == restoreRead_) {
            glBindFramebuffer(GL_FRAMEBUFFER, restoreDraw_);
        } else {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, restoreDraw_);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, restoreRead_);
        }
    }
    ScopedFBOBinding(const ScopedFBOBinding&) = delete;
    ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

private:
    GLuint restoreDraw_;
    GLuint restoreRead_;
};

// Binds a sampler object to a texture unit (none for 0), unbinds it on exit:
// the unit samples by its texture's own parameters again.
class ScopedSamplerBinding {
public:
    ScopedSamplerBinding(GLuint unit, GLuint sampler) : unit_(unit), bound_(sampler != 0) {
        if (bound_) glBindSampler(unit, sampler);
    }
    ~ScopedSamplerBinding() {
        if (bound_) glBindSampler(unit_, 0);
    }
    ScopedSamplerBinding(const ScopedSamplerBinding&) = delete;
    ScopedSamplerBinding& operator=(const ScopedSamplerBinding&) = delete;

private:
    GLuint unit_;
    bool bound_;
};

class ScopedVAOBinding {
public:
    explicit ScopedVAOBinding(GLuint vao) { glBindVertexArray(vao); }
    ~ScopedVAOBinding() { glBindVertexArray(0); }
    ScopedVAOBinding(const ScopedVAOBinding&) = delete;
    ScopedVAOBinding& operator=(const ScopedVAOBinding&) = delete;
};

// Points have no switch of their own: the vertex stage's size is used only
// while this is on, and the context is handed back with it off.
class ScopedProgramPointSize {
public:
    ScopedProgramPointSize() { glEnable(GL_PROGRAM_POINT_SIZE); }
    ~ScopedProgramPointSize() { glDisable(GL_PROGRAM_POINT_SIZE); }
    ScopedProgramPointSize(const ScopedProgramPointSize&) = delete;
    ScopedProgramPointSize& operator=(const ScopedProgramPointSize&) = delete;
};

class ScopedBufferBinding {
public:
    ScopedBufferBinding(GLenum target, GLuint buffer) : target_(target) { glBindBuffer(target, buffer); }
    ~ScopedBufferBinding() { glBindBuffer(target_, 0); }
    ScopedBufferBinding(const ScopedBufferBinding&) = delete;
    ScopedBufferBinding& operator=(const ScopedBufferBinding&) = delete;

private:
    GLenum target_;
};

}  // namespace ffglex
