// What every GL test binary shares: one headless 4.1 core context, a host
// framebuffer to draw into, textures built from small arrays, read-back, and
// the context-contract checks of the host.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ContextContract.h"
#include "HeadlessGL.h"
#include "ffgl/ffglex/Texture2D.h"

namespace orutest {

struct RGBA {
    float r, g, b, a;
};

// The context, created on first use and kept for the binary's life.
void requireGL();

// A texture of width x height RGBA8 texels inside an allocation of
// hwWidth x hwHeight (the host's padded size); texel (x, y), y from the bottom.
class HostTexture {
public:
    HostTexture(int width, int height, int hwWidth, int hwHeight, const std::vector<RGBA>& texels);
    ~HostTexture();
    HostTexture(const HostTexture&) = delete;
    HostTexture& operator=(const HostTexture&) = delete;
    GLuint name() const { return texture_.id(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int hwWidth() const { return hwWidth_; }
    int hwHeight() const { return hwHeight_; }

private:
    // The host holds its context while the texture lives: the instances that
    // share this process's context ledger may all clean up before it, and
    // the context must not retire under the texture.
    ffglex::ContextId hold_ = 0;
    ffglex::Texture2D texture_;
    int width_, height_, hwWidth_, hwHeight_;
};

// The host's output: a framebuffer with an RGBA8 or float colour texture.
class HostTarget {
public:
    HostTarget(int width, int height, GLenum format = GL_RGBA8);
    ~HostTarget();
    GLuint fbo() const { return fbo_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Binds it for drawing and reading and sets the viewport over it, as a
    // host does before each call.
    void bindAsHost() const;
    void clear(RGBA c) const;
    std::vector<RGBA> read() const;  // row by row from the bottom

private:
    GLuint fbo_ = 0, texture_ = 0;
    int width_, height_;
};

// Every channel of `got` within `tolerance` of `want`; `what` names the pixel.
inline void expectRGBA(const RGBA& got, const RGBA& want, float tolerance, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what << ", red";
    EXPECT_NEAR(got.g, want.g, tolerance) << what << ", green";
    EXPECT_NEAR(got.b, want.b, tolerance) << what << ", blue";
    EXPECT_NEAR(got.a, want.a, tolerance) << what << ", alpha";
}

// Checks the contract around a piece of code and fails the test, naming what
// was broken.
class ContractGuard {
public:
    ContractGuard();
    void setHost(const HostTarget& target);
    void setHost(GLuint fbo, int width, int height);
    void around(const std::string& label, const std::function<void()>& code);

private:
    std::unique_ptr<oruhost::ContextContract> contract_;
    std::unique_ptr<oruhost::CallMonitor> monitor_;
};

}  // namespace orutest
