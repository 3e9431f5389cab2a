// The GL helpers on a real context: the owners, render targets, the shared program table,
// the quad and the scoped bindings, each leaving the context as it found it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/ffglqs/Plugin.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/GLContexts.h"
#include "ffgl/ffglex/GLErrors.h"
#include "ffgl/ffglex/GLLoader.h"
#include "ffgl/ffglex/GLObjects.h"
#include "ffgl/ffglex/ProgramTable.h"
#include "ffgl/ffglex/Scoped.h"
#include "ffgl/ffglex/Texture2D.h"
#include "support/ExtraContext.h"
#include "support/GLTest.h"

namespace {

const char* kVS = R"(#version 410 core
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main() { gl_Position = vPosition; uv = vUV; }
)";
const char* kFS = R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform vec4 tint;
void main() { fragColor = vec4(uv, 0.0, 1.0) * tint; }
)";

class Ffglex : public testing::Test {
protected:
    void SetUp() override {
        orutest::requireGL();
        ASSERT_TRUE(ffglex::initGLLoader());
        guard.setHost(host);
    }
    orutest::HostTarget host{4, 4};
    orutest::ContractGuard guard;
};

TEST_F(Ffglex, RenderTargetFormatsAndRestoredBindings) {
    const struct {
        GLenum format;
        GLenum type;
    } formats[] = {{GL_RGBA8, GL_UNSIGNED_BYTE}, {GL_RGBA16F, GL_FLOAT}, {GL_RGBA32F, GL_FLOAT}};
    for (const auto& f : formats) {
        ffglex::FFGLFBO target;
        guard.around("allocate", [&] { ASSERT_TRUE(target.Initialise(5, 3, f.format)); });
        EXPECT_TRUE(target.IsAllocated());
        EXPECT_EQ(target.GetWidth(), 5);
        EXPECT_EQ(target.GetHeight(), 3);
        EXPECT_EQ(target.GetInternalFormat(), f.format);
        // Allocating an allocated target is refused and keeps it.
        guard.around("allocate again", [&] { EXPECT_FALSE(target.Initialise(8, 8, f.format)); });
        EXPECT_EQ(target.GetWidth(), 5);

        glBindTexture(GL_TEXTURE_2D, target.GetTextureID());
        GLint w = 0, fmt = 0, minF = 0, magF = 0, wrapS = 0, wrapT = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minF);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magF);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(w, 5);
        EXPECT_EQ(static_cast<GLenum>(fmt), f.format);
        EXPECT_EQ(minF, GL_LINEAR);
        EXPECT_EQ(magF, GL_LINEAR);
        EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);

        const GLuint fbo = target.GetGLID(), tex = target.GetTextureID();
        guard.around("release", [&] { target.Release(); });
        EXPECT_FALSE(target.IsAllocated());
        EXPECT_EQ(glIsFramebuffer(fbo), GL_FALSE);
        EXPECT_EQ(glIsTexture(tex), GL_FALSE);
        guard.around("release twice", [&] { target.Release(); });
    }
}

TEST_F(Ffglex, RenderTargetRestoresSeparateDrawAndReadBindings) {
    orutest::HostTarget other(2, 2);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, host.fbo());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, other.fbo());
    ffglex::FFGLFBO target;
    ASSERT_TRUE(target.Initialise(2, 2));
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(static_cast<GLuint>(draw), host.fbo());
    EXPECT_EQ(static_cast<GLuint>(read), other.fbo());
    target.Release();
    host.bindAsHost();
}

TEST_F(Ffglex, ImpossibleTargetFailsAndIsReleased) {
    ffglex::FFGLFBO target;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    EXPECT_FALSE(target.Initialise(0, 4));
    EXPECT_FALSE(target.Initialise(maxSize + 1, 4));
    EXPECT_FALSE(target.IsAllocated());
    while (glGetError() != GL_NO_ERROR) {
    }
}

std::set<GLenum> drainErrors() {
    std::set<GLenum> errors;
    for (int i = 0; i < 16; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        errors.insert(e);
    }
    return errors;
}

// The host's own mistakes, each left pending before one of our calls.
struct HostMistake {
    const char* name;
    GLenum error;
    void (*make)();
};
const HostMistake kHostMistakes[] = {
    {"none", GL_NO_ERROR, [] {}},
    {"invalid enum", GL_INVALID_ENUM, [] { glEnable(0x1234); }},
    {"invalid value", GL_INVALID_VALUE, [] { glViewport(0, 0, -1, -1); }},
    {"invalid operation", GL_INVALID_OPERATION, [] { glBindVertexArray(0xFFFFFFu); }},
};

// A refused allocation raises GL errors of its own; they are consumed, while
// an error the host left pending is still there for the host to find.
TEST_F(Ffglex, RefusedTargetConsumesItsErrorsAndKeepsTheHosts) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    for (const HostMistake& m : kHostMistakes) {
        drainErrors();
        m.make();
        ffglex::FFGLFBO target;
        EXPECT_FALSE(target.Initialise(maxSize + 1, 4)) << m.name;
        EXPECT_FALSE(target.IsAllocated()) << m.name;
        const std::set<GLenum> want = m.error == GL_NO_ERROR ? std::set<GLenum>{} : std::set<GLenum>{m.error};
        EXPECT_EQ(drainErrors(), want) << m.name;
        // And a target that can be made is made, with the host's error kept.
        m.make();
        EXPECT_TRUE(target.Initialise(8, 8)) << m.name;
        target.Release();
        EXPECT_EQ(drainErrors(), want) << m.name;
    }
}

TEST_F(Ffglex, ErrorScopeTellsItsOwnErrorsFromTheHosts) {
    for (const HostMistake& m : kHostMistakes) {
        drainErrors();
        m.make();
        {
            ffglex::GLErrorScope scope;
            EXPECT_FALSE(scope.failed()) << m.name;
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, -4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            EXPECT_TRUE(scope.failed()) << m.name;
        }
        const std::set<GLenum> want = m.error == GL_NO_ERROR ? std::set<GLenum>{} : std::set<GLenum>{m.error};
        EXPECT_EQ(drainErrors(), want) << m.name;
    }
}

// A host's texture record can ask for any size (a hardware width in the
// billions came from a fuzzed one). A side past the driver's limit is
// refused before GL sees it: llvmpipe overflows its stack when asked.
TEST_F(Ffglex, TargetPastTheDriversLimitIsRefusedBeforeGLSeesIt) {
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    ASSERT_GT(most, 0);
    const struct {
        GLsizei width, height;
        bool made;
    } cases[] = {{most, 1, true}, {most + 1, 4, false}, {4, most + 1, false}, {1699438433, 3, false}};
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        ffglex::FFGLFBO target;
        guard.around(what, [&] { EXPECT_EQ(target.Initialise(c.width, c.height), c.made) << what; });
        EXPECT_EQ(target.IsAllocated(), c.made) << what;
        target.Release();
    }
}

TEST_F(Ffglex, SameTextsShareOneProgram) {
    const size_t before = ffglex::programTableSize();
    ffglex::FFGLShader a, b, c;
    guard.around("compile", [&] {
        ASSERT_TRUE(a.Compile(kVS, kFS));
        ASSERT_TRUE(b.Compile(kVS, kFS));
        ASSERT_TRUE(c.Compile(kVS, std::string(kFS) + "// another text\n"));
    });
    EXPECT_EQ(a.GetGLID(), b.GetGLID());
    EXPECT_NE(a.GetGLID(), c.GetGLID());
    EXPECT_EQ(ffglex::programTableSize(), before + 2);
    const GLuint shared = a.GetGLID();
    a.FreeGLResources();
    EXPECT_EQ(glIsProgram(shared), GL_TRUE);  // b still holds it
    b.FreeGLResources();
    EXPECT_EQ(glIsProgram(shared), GL_FALSE);
    c.FreeGLResources();
    EXPECT_EQ(ffglex::programTableSize(), before);
}

// A holder does not send a value its program already has. Holders share the
// program, so what one of them sent is what the others must compare with,
// and a program compiled afresh holds nothing yet.
TEST_F(Ffglex, UniformValuesFollowTheProgramNotTheHolder) {
    auto tint = [](const ffglex::FFGLShader& s) {
        GLfloat v[4] = {-1, -1, -1, -1};
        glGetUniformfv(s.GetGLID(), glGetUniformLocation(s.GetGLID(), "tint"), v);
        return std::vector<float>(v, v + 4);
    };
    const std::vector<float> one{1, 1, 1, 1}, two{2, 2, 2, 2}, zero{0, 0, 0, 0};
    ffglex::FFGLShader a, b;
    ASSERT_TRUE(a.Compile(kVS, kFS));
    ASSERT_TRUE(b.Compile(kVS, kFS));
    ASSERT_EQ(a.GetGLID(), b.GetGLID());
    a.Set("tint", 1.0f, 1.0f, 1.0f, 1.0f);
    b.Set("tint", 2.0f, 2.0f, 2.0f, 2.0f);
    EXPECT_EQ(tint(a), two);
    a.Set("tint", 1.0f, 1.0f, 1.0f, 1.0f);  // a's last value, but no longer the program's
    EXPECT_EQ(tint(a), one);
    // -0 and +0 are different bits and both reach the program.
    a.Set("tint", 0.0f, 0.0f, 0.0f, 0.0f);
    a.Set("tint", -0.0f, 0.0f, 0.0f, 0.0f);
    GLfloat v[4];
    glGetUniformfv(a.GetGLID(), glGetUniformLocation(a.GetGLID(), "tint"), v);
    EXPECT_TRUE(std::signbit(v[0]));
    a.Set("tint", 1.0f, 1.0f, 1.0f, 1.0f);

    // The last holder goes; the same texts compile to a new program that
    // starts from zero (GL may hand out the same name again), and the value
    // the old one held must be sent to it.
    a.FreeGLResources();
    b.FreeGLResources();
    ffglex::FFGLShader c;
    ASSERT_TRUE(c.Compile(kVS, kFS));
    EXPECT_EQ(tint(c), zero);
    c.Set("tint", 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(tint(c), one);
    c.FreeGLResources();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Ffglex, ProgramDeletedBehindTheTablesBackIsCompiledAgain) {
    ffglex::FFGLShader a;
    ASSERT_TRUE(a.Compile(kVS, kFS));
    glDeleteProgram(a.GetGLID());
    ffglex::FFGLShader b;
    ASSERT_TRUE(b.Compile(kVS, kFS));
    EXPECT_EQ(glIsProgram(b.GetGLID()), GL_TRUE);
    b.FreeGLResources();
    a.FreeGLResources();
}

// Two unshared contexts hand out the same program names. A holder of a
// program of context A that lets go while context B is current (A may be
// gone by then) must not delete B's live program of that name, whether B's
// was built from the same texts or from others; A's own program goes once A
// is current again.
TEST_F(Ffglex, StaleHolderOfARecycledNameLeavesTheLiveProgram) {
    for (const bool sameTexts : {true, false})
        for (const bool contextGone : {false, true}) {
            const std::string what = std::string(sameTexts ? "same texts" : "other texts") +
                                     (contextGone ? ", first context gone" : ", first context alive");
            const std::string fragment = sameTexts ? std::string(kFS) : std::string(kFS) + "// other texts\n";
            orutest::ExtraContext first, second;
            ASSERT_TRUE(first.valid() && second.valid());
            ASSERT_TRUE(first.enter());
            // As an instance does from GL initialisation to clean-up.
            const ffglex::ContextId held = ffglex::holdContext();
            ffglex::FFGLShader stale;
            ASSERT_TRUE(stale.Compile(kVS, kFS));
            const GLuint name = stale.GetGLID();

            ASSERT_TRUE(second.enter());
            ffglex::FFGLShader live;
            ASSERT_TRUE(live.Compile(kVS, fragment));
            ASSERT_EQ(live.GetGLID(), name) << "the two contexts named their programs apart; nothing to test";
            if (contextGone) {
                first.destroy();
                ASSERT_TRUE(second.enter());
            }
            stale.FreeGLResources();
            EXPECT_EQ(glIsProgram(name), GL_TRUE) << what;

            // The live program still draws: tint (1, 1, 1, 1) shows the uv ramp.
            {
                orutest::HostTarget out(4, 4);
                out.bindAsHost();
                ffglex::FFGLScreenQuad quad;
                ASSERT_TRUE(quad.Initialise());
                live.Set("tint", 1.0f, 1.0f, 1.0f, 1.0f);
                {
                    ffglex::ScopedShaderBinding bind(live.GetGLID());
                    quad.Draw();
                }
                quad.Release();
                const std::vector<orutest::RGBA> got = out.read();
                EXPECT_NEAR(got[5].r, 1.5f / 4.0f, 1.0f / 255.0f) << what;
                EXPECT_NEAR(got[5].g, 1.5f / 4.0f, 1.0f / 255.0f) << what;
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
            }

            if (!contextGone) {
                // The first context's program waited for it.
                ASSERT_TRUE(first.enter());
                EXPECT_EQ(glIsProgram(name), GL_TRUE) << what;
                ffglex::currentContext();
                EXPECT_EQ(glIsProgram(name), GL_FALSE) << what;
            }
            ffglex::releaseContext(held);
            ASSERT_TRUE(second.enter());
            live.FreeGLResources();
            EXPECT_EQ(glIsProgram(name), GL_FALSE) << what;
            second.destroy();
            if (first.alive()) first.destroy();
        }
    host.bindAsHost();
}

TEST_F(Ffglex, CompileFailureWritesTheLogWithItsPrefix) {
    const struct {
        const char* vs;
        const char* fs;
        const char* prefix;
    } cases[] = {
        {"#version 410 core\nvoid main() { gl_Position = vec4(1; }\n", kFS, "Vertex Shader error: "},
        {kVS, "#version 410 core\nout vec4 c;\nvoid main() { c = undefinedThing; }\n", "Fragment Shader error: "},
    };
    for (const auto& c : cases) {
        ffglex::FFGLShader s;
        testing::internal::CaptureStdout();
        bool ok = true;
        guard.around("failing compile", [&] { ok = s.Compile(c.vs, c.fs); });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(s.IsReady());
        EXPECT_EQ(out.rfind(c.prefix, 0), 0u) << out;
        EXPECT_GT(out.size(), std::strlen(c.prefix) + 2) << "the GL log is missing";
    }
}

TEST_F(Ffglex, QuadDrawsUniformsIntoATarget) {
    ffglex::FFGLShader s;
    ffglex::FFGLScreenQuad quad;
    ffglex::FFGLFBO target;
    guard.around("draw", [&] {
        ASSERT_TRUE(s.Compile(kVS, kFS));
        ASSERT_TRUE(quad.Initialise());
        ASSERT_TRUE(target.Initialise(4, 2, GL_RGBA16F));
        s.Set("tint", 1.0f, 0.5f, 1.0f, 1.0f);
        s.Set("notThere", 3.0f);  // absent uniforms are ignored
        ffglex::ScopedShaderBinding program(s.GetGLID());
        ffglex::ScopedFBOBinding fbo(target.GetGLID(), host.fbo());
        glViewport(0, 0, 4, 2);
        quad.Draw();
        glViewport(0, 0, host.width(), host.height());
    });
    std::vector<float> px(4 * 2 * 4);
    {
        ffglex::ScopedFBOBinding fbo(target.GetGLID(), host.fbo());
        glReadPixels(0, 0, 4, 2, GL_RGBA, GL_FLOAT, px.data());
    }
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const float* p = &px[static_cast<size_t>((y * 4 + x) * 4)];
            EXPECT_NEAR(p[0], (static_cast<float>(x) + 0.5f) / 4.0f, 1e-3f);
            EXPECT_NEAR(p[1], 0.5f * (static_cast<float>(y) + 0.5f) / 2.0f, 1e-3f);
            EXPECT_NEAR(p[3], 1.0f, 1e-3f);
        }
    guard.around("release", [&] {
        target.Release();
        quad.Release();
        s.FreeGLResources();
    });
}

TEST_F(Ffglex, ScopedBindingsReturnTheDefaults) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    guard.around("scoped", [&] {
        ffglex::ScopedSamplerActivation unit(5);
        ffglex::Scoped2DTextureBinding t(tex);
        ffglex::ScopedBufferBinding b(GL_ARRAY_BUFFER, 0);
    });
    glDeleteTextures(1, &tex);
}


// What an owner holds, and how GL tells each name still names an object.
struct Held {
    GLuint name;
    GLboolean (*alive)(GLuint);
};

GLboolean isTexture(GLuint n) { return glIsTexture(n); }
GLboolean isBuffer(GLuint n) { return glIsBuffer(n); }
GLboolean isVertexArray(GLuint n) { return glIsVertexArray(n); }
GLboolean isFramebuffer(GLuint n) { return glIsFramebuffer(n); }
GLboolean isQuery(GLuint n) { return glIsQuery(n); }

// Every kind of owner, made and used once (GL makes a name's object on its
// first binding), with the names it then holds.
template <class Owner>
struct OwnerKind {
    const char* name;
    bool (*make)(Owner&);
    std::vector<Held> (*held)(const Owner&);
};

const OwnerKind<ffglex::Texture2D> kTexture2D{
    "Texture2D", [](ffglex::Texture2D& t) { return t.allocate(4, 2, GL_RGBA16F); },
    [](const ffglex::Texture2D& t) { return std::vector<Held>{{t.id(), isTexture}}; }};
const OwnerKind<ffglex::Buffer> kBuffer{
    "Buffer", [](ffglex::Buffer& b) { return b.allocate(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW); },
    [](const ffglex::Buffer& b) { return std::vector<Held>{{b.id(), isBuffer}}; }};
const OwnerKind<ffglex::VertexArray> kVertexArray{"VertexArray",
                                                  [](ffglex::VertexArray& v) {
                                                      if (!v.create()) return false;
                                                      ffglex::ScopedVAOBinding bind(v.id());
                                                      return true;
                                                  },
                                                  [](const ffglex::VertexArray& v) {
                                                      return std::vector<Held>{{v.id(), isVertexArray}};
                                                  }};
const OwnerKind<ffglex::BufferTexture> kBufferTexture{
    "BufferTexture", [](ffglex::BufferTexture& b) { return b.allocate(256, GL_RGBA32F, GL_STREAM_COPY); },
    [](const ffglex::BufferTexture& b) {
        return std::vector<Held>{{b.texture(), isTexture}, {b.buffer(), isBuffer}};
    }};
const OwnerKind<ffglex::Framebuffer> kFramebuffer{"Framebuffer",
                                                  [](ffglex::Framebuffer& f) {
                                                      if (!f.create()) return false;
                                                      ffglex::ScopedFBOBinding bind(f.id());
                                                      return true;
                                                  },
                                                  [](const ffglex::Framebuffer& f) {
                                                      return std::vector<Held>{{f.id(), isFramebuffer}};
                                                  }};
const OwnerKind<ffglex::Queries<2>> kQueries{"Queries",
                                             [](ffglex::Queries<2>& q) {
                                                 if (!q.create()) return false;
                                                 glQueryCounter(q.id(0), GL_TIMESTAMP);
                                                 glQueryCounter(q.id(1), GL_TIMESTAMP);
                                                 return true;
                                             },
                                             [](const ffglex::Queries<2>& q) {
                                                 return std::vector<Held>{{q.id(0), isQuery}, {q.id(1), isQuery}};
                                             }};

// All alive (true) or all gone (false), the names nonzero.
::testing::AssertionResult allAre(const std::vector<Held>& held, bool alive) {
    for (const Held& h : held) {
        if (h.name == 0) return ::testing::AssertionFailure() << "a name is 0";
        if ((h.alive(h.name) == GL_TRUE) != alive)
            return ::testing::AssertionFailure() << "name " << h.name << (alive ? " is gone" : " is still alive");
    }
    return ::testing::AssertionSuccess();
}

bool holdsNothing(const std::vector<Held>& held) {
    for (const Held& h : held)
        if (h.name != 0) return false;
    return true;
}

// Made, moved, moved over, released and dropped on one context: the object
// follows the owner it was moved to, an owner moved over lets its own go,
// and an owner destroyed while it holds one deletes it instead of leaking it.
template <class Owner>
void ownOnOneContext(const OwnerKind<Owner>& kind, orutest::ContractGuard& guard) {
    SCOPED_TRACE(kind.name);
    const std::size_t orphans = ffglex::orphanCount();
    std::vector<Held> first, second;
    {
        Owner a;
        EXPECT_TRUE(holdsNothing(kind.held(a)));
        guard.around("make", [&] { ASSERT_TRUE(kind.make(a)); });
        first = kind.held(a);
        EXPECT_TRUE(allAre(first, true));

        Owner b(std::move(a));
        EXPECT_TRUE(holdsNothing(kind.held(a)));
        EXPECT_TRUE(allAre(kind.held(b), true));
        a.release();  // a moved-from owner owns nothing to delete
        EXPECT_TRUE(allAre(first, true));

        Owner c;
        ASSERT_TRUE(kind.make(c));
        second = kind.held(c);
        b = std::move(c);  // b's first object goes, c's is b's now
        EXPECT_TRUE(allAre(first, false));
        EXPECT_TRUE(allAre(second, true));
        EXPECT_TRUE(holdsNothing(kind.held(c)));
    }
    EXPECT_TRUE(allAre(second, false)) << "left by a destroyed owner";
    EXPECT_EQ(ffglex::orphanCount(), orphans);

    // Made again into the same owner: the one held before goes (GL may hand
    // its names out again at once).
    Owner d;
    ASSERT_TRUE(kind.make(d));
    first = kind.held(d);
    ASSERT_TRUE(kind.make(d));
    const std::vector<Held> now = kind.held(d);
    EXPECT_TRUE(allAre(now, true));
    for (const Held& h : first) {
        bool again = false;
        for (const Held& n : now) again = again || (n.name == h.name && n.alive == h.alive);
        if (!again) {
            EXPECT_EQ(h.alive(h.name), GL_FALSE) << "name " << h.name << " outlived its owner's remake";
        }
    }
    guard.around("release", [&] { d.release(); });
    EXPECT_TRUE(holdsNothing(kind.held(d)));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Ffglex, OwnersDeleteWhatTheyHoldAndNothingTheyGaveAway) {
    ownOnOneContext(kTexture2D, guard);
    ownOnOneContext(kBuffer, guard);
    ownOnOneContext(kVertexArray, guard);
    ownOnOneContext(kBufferTexture, guard);
    ownOnOneContext(kFramebuffer, guard);
    ownOnOneContext(kQueries, guard);
}

// Two unshared contexts hand out the same names. An owner of context A
// released (or destroyed) while B is current must leave B's object of that
// name alone; A's goes once A is current again. If A retires first, the
// deletion is dropped, never run on whatever context has A's handle next.
template <class Owner>
void ownOnTwoContexts(const OwnerKind<Owner>& kind) {
    for (const bool destroyed : {false, true})
        for (const bool retired : {false, true}) {
            const std::string what = std::string(kind.name) + (destroyed ? ", destroyed" : ", released") +
                                     (retired ? ", its context retired" : "");
            SCOPED_TRACE(what);
            const std::size_t orphans = ffglex::orphanCount();
            orutest::ExtraContext contextA, contextB;
            ASSERT_TRUE(contextA.valid() && contextB.valid());
            ASSERT_TRUE(contextA.enter());
            const ffglex::ContextId heldA = ffglex::holdContext();
            auto stale = std::make_unique<Owner>();
            ASSERT_TRUE(kind.make(*stale));
            const std::vector<Held> ofA = kind.held(*stale);

            ASSERT_TRUE(contextB.enter());
            Owner live;
            ASSERT_TRUE(kind.make(live));
            const std::vector<Held> ofB = kind.held(live);
            ASSERT_EQ(ofA.front().name, ofB.front().name) << "the contexts named their objects apart";
            if (destroyed)
                stale.reset();
            else
                stale->release();
            EXPECT_TRUE(allAre(ofB, true));
            EXPECT_GT(ffglex::orphanCount(), orphans);

            if (retired) {
                ffglex::releaseContext(heldA);  // B current: A's orphans are dropped
                EXPECT_EQ(ffglex::orphanCount(), orphans);
                ASSERT_TRUE(contextA.enter());
                ffglex::currentContext();  // a new record for the handle, with nothing waiting
                EXPECT_TRUE(allAre(ofA, true)) << "deleted after its context retired";
            } else {
                ASSERT_TRUE(contextA.enter());
                EXPECT_TRUE(allAre(ofA, true));
                ffglex::currentContext();
                EXPECT_TRUE(allAre(ofA, false)) << "not deleted once its context was current again";
                EXPECT_EQ(ffglex::orphanCount(), orphans);
                ffglex::releaseContext(heldA);
            }
            ASSERT_TRUE(contextB.enter());
            EXPECT_TRUE(allAre(ofB, true));
            live.release();
            EXPECT_TRUE(allAre(ofB, false));
            contextB.destroy();
            contextA.destroy();
        }
}

TEST_F(Ffglex, OwnersDeleteOnlyOnTheirOwnContext) {
    ownOnTwoContexts(kTexture2D);
    ownOnTwoContexts(kBuffer);
    ownOnTwoContexts(kVertexArray);
    ownOnTwoContexts(kBufferTexture);
    ownOnTwoContexts(kFramebuffer);
    ownOnTwoContexts(kQueries);
    host.bindAsHost();
}

// A host's object is used, never deleted, whoever lets it go.
TEST_F(Ffglex, WrappedTexturesAreNeverDeleted) {
    ffglex::Texture2D mine;
    ASSERT_TRUE(mine.allocate(3, 5, GL_RGBA8));
    {
        ffglex::Texture2D wrapped = ffglex::Texture2D::wrap(mine.id(), 3, 5);
        EXPECT_FALSE(wrapped.owns());
        EXPECT_EQ(wrapped.id(), mine.id());
        EXPECT_EQ(wrapped.width(), 3);
        ffglex::Texture2D moved(std::move(wrapped));
        moved.release();
        ffglex::Texture2D dropped = ffglex::Texture2D::wrap(mine.id(), 3, 5);
    }
    EXPECT_EQ(glIsTexture(mine.id()), GL_TRUE);
    mine.release();
}

// The texture's set-up, as the targets, the host and the tests rely on it:
// the texels given, the filter both ways, clamped edges, one level; unit 0's
// binding left at 0.
TEST_F(Ffglex, TextureHoldsItsTexelsAndSetUp) {
    const struct {
        GLenum format;
        GLenum filter;
        float tolerance;
    } cases[] = {{GL_RGBA8, GL_LINEAR, 0.5f / 255.0f}, {GL_RGBA16F, GL_NEAREST, 1e-3f}, {GL_RGBA32F, GL_LINEAR, 1e-6f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        constexpr int kW = 3, kH = 2;
        std::vector<float> want;
        for (int i = 0; i < kW * kH; ++i)
            for (int k = 0; k < 4; ++k) want.push_back(static_cast<float>((i * 4 + k) * 10) / 255.0f);
        std::vector<uint8_t> bytes;
        for (float v : want) bytes.push_back(static_cast<uint8_t>(std::lround(v * 255.0f)));
        ffglex::Texture2D t;
        guard.around("allocate", [&] {
            ASSERT_TRUE(t.allocate(kW, kH, c.format,
                                   c.format == GL_RGBA8 ? static_cast<const void*>(bytes.data()) : want.data(),
                                   c.filter));
        });
        EXPECT_EQ(t.width(), kW);
        EXPECT_EQ(t.height(), kH);
        EXPECT_EQ(t.internalFormat(), c.format);
        // One texel replaced; the rest as they were.
        const std::vector<float> texel{1.0f, 0.5f, 0.25f, 1.0f};
        const std::vector<uint8_t> texelBytes{255, 128, 64, 255};
        guard.around("upload", [&] {
            t.upload(2, 1, 1, 1,
                     c.format == GL_RGBA8 ? static_cast<const void*>(texelBytes.data()) : texel.data());
        });
        for (int k = 0; k < 4; ++k)
            want[static_cast<size_t>((1 * kW + 2) * 4 + k)] =
                c.format == GL_RGBA8 ? static_cast<float>(texelBytes[static_cast<size_t>(k)]) / 255.0f
                                     : texel[static_cast<size_t>(k)];

        std::vector<float> got(want.size(), -1.0f);
        GLint minF = 0, magF = 0, wrapS = 0, wrapT = 0, maxLevel = -1;
        glBindTexture(GL_TEXTURE_2D, t.id());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, got.data());
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minF);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magF);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        glBindTexture(GL_TEXTURE_2D, 0);
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], c.tolerance) << "value " << i;
        EXPECT_EQ(minF, static_cast<GLint>(c.filter));
        EXPECT_EQ(magF, static_cast<GLint>(c.filter));
        EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(maxLevel, 0);
        t.release();
    }
}

// A buffer texture reads back, through texelFetch, the floats its buffer
// holds: the view and the store are one.
TEST_F(Ffglex, BufferTextureFetchesItsBuffersTexels) {
    const char* fs = R"(#version 410 core
uniform samplerBuffer table;
out vec4 fragColor;
void main() { fragColor = texelFetch(table, int(gl_FragCoord.x)) * 0.5; }
)";
    const std::vector<float> texels{0.1f, 0.2f, 0.3f, 0.4f, 1.0f, 0.0f, 0.5f, 2.0f};
    ffglex::BufferTexture table;
    ffglex::FFGLShader s;
    ffglex::FFGLScreenQuad quad;
    ffglex::FFGLFBO target;
    guard.around("draw", [&] {
        ASSERT_TRUE(table.allocate(static_cast<GLsizeiptr>(texels.size() * sizeof(float)), GL_RGBA32F, GL_STATIC_DRAW));
        {
            ffglex::ScopedBufferBinding bind(GL_TEXTURE_BUFFER, table.buffer());
            glBufferSubData(GL_TEXTURE_BUFFER, 0, static_cast<GLsizeiptr>(texels.size() * sizeof(float)), texels.data());
        }
        ASSERT_TRUE(s.Compile(kVS, fs));
        ASSERT_TRUE(quad.Initialise());
        ASSERT_TRUE(target.Initialise(2, 1, GL_RGBA32F));
        s.Set("table", 3);
        ffglex::ScopedSamplerActivation unit(3);
        glBindTexture(GL_TEXTURE_BUFFER, table.texture());
        {
            ffglex::ScopedShaderBinding program(s.GetGLID());
            ffglex::ScopedFBOBinding fbo(target.GetGLID(), host.fbo());
            glViewport(0, 0, 2, 1);
            quad.Draw();
            glViewport(0, 0, host.width(), host.height());
        }
        glBindTexture(GL_TEXTURE_BUFFER, 0);
    });
    std::vector<float> px(8, -1.0f);
    {
        ffglex::ScopedFBOBinding fbo(target.GetGLID(), host.fbo());
        glReadPixels(0, 0, 2, 1, GL_RGBA, GL_FLOAT, px.data());
    }
    for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(px[i], texels[i] * 0.5f, 1e-6f) << "value " << i;
    target.Release();
    quad.Release();
    s.FreeGLResources();
    table.release();
}

// An instance that holds a render target from its GL initialisation on.
class TargetHolder : public ffglqs::Effect {
public:
    TargetHolder() { SetFragmentShader("void main() { fragColor = vec4( 1.0 ); }\n"); }
    const ffglex::FFGLFBO& target() const { return target_; }

private:
    uint32_t Init() override { return target_.Initialise(4, 4) ? ffgl::kSuccess : ffgl::kFailure; }
    uint32_t Render(const ffgl::ProcessOpenGLStruct&) override { return ffgl::kSuccess; }
    ffglex::FFGLFBO target_;
};

// A host that deletes an instance without its GL clean-up: the target goes
// with the instance when its context is current; when another is, the
// context's last hold goes too, so the deletion is dropped rather than kept
// for whatever context gets its handle next, and the other context's object
// of the same name lives on.
TEST_F(Ffglex, InstanceDeletedWithoutCleanUpLeavesNothingWaiting) {
    for (const bool ownCurrent : {true, false}) {
        SCOPED_TRACE(ownCurrent ? "its own context current" : "another context current");
        const std::size_t orphans = ffglex::orphanCount();
        orutest::ExtraContext own, other;
        ASSERT_TRUE(own.valid() && other.valid());
        ASSERT_TRUE(other.enter());
        ffglex::Texture2D others;
        ASSERT_TRUE(others.allocate(2, 2, GL_RGBA8));
        ASSERT_TRUE(own.enter());
        auto instance = std::make_unique<TargetHolder>();
        ASSERT_EQ(instance->InitGL(ffgl::FFGLViewportStruct{0, 0, 4, 4}), ffgl::kSuccess);
        const GLuint texture = instance->target().GetTextureID();
        if (ownCurrent) {
            instance.reset();
            EXPECT_EQ(glIsTexture(texture), GL_FALSE);
            ASSERT_TRUE(other.enter());
        } else {
            ASSERT_TRUE(other.enter());
            ASSERT_EQ(others.id(), texture) << "the contexts named their textures apart";
            instance.reset();
        }
        EXPECT_EQ(ffglex::orphanCount(), orphans);
        EXPECT_EQ(glIsTexture(others.id()), GL_TRUE);
        // The handle's next record starts with nothing waiting.
        ASSERT_TRUE(own.enter());
        ffglex::currentContext();
        ASSERT_TRUE(other.enter());
        EXPECT_EQ(glIsTexture(others.id()), GL_TRUE);
        others.release();
        other.destroy();
        own.destroy();
    }
    host.bindAsHost();
}

// Inside a StartedCompiles scope a driver that links on its own threads gets
// the programs started only; each is waited for where it is first needed.
class StartedCompile : public Ffglex {
protected:
    void SetUp() override {
        Ffglex::SetUp();
        if (!ffglex::contextCompilesInParallel()) GTEST_SKIP() << "this driver links on the caller's thread only";
        ffglex::allowParallelCompiles(true);
    }
    void TearDown() override { ffglex::allowParallelCompiles(true); }

    // The centre of a 4 x 2 RGBA16F target drawn with `s` as it stands.
    std::vector<float> drawWith(ffglex::FFGLShader& s) {
        ffglex::FFGLScreenQuad quad;
        ffglex::FFGLFBO target;
        std::vector<float> px(4 * 2 * 4, -1.0f);
        guard.around("draw", [&] {
            ASSERT_TRUE(quad.Initialise());
            ASSERT_TRUE(target.Initialise(4, 2, GL_RGBA16F));
            ffglex::ScopedShaderBinding program(s.GetGLID());
            ffglex::ScopedFBOBinding fbo(target.GetGLID(), host.fbo());
            glViewport(0, 0, 4, 2);
            quad.Draw();
            glReadPixels(0, 0, 4, 2, GL_RGBA, GL_FLOAT, px.data());
            glViewport(0, 0, host.width(), host.height());
        });
        guard.around("release", [&] {
            target.Release();
            quad.Release();
        });
        return px;
    }
};

TEST_F(StartedCompile, ValuesSetBeforeTheLinkReachTheProgram) {
    ffglex::FFGLShader s;
    guard.around("start", [&] {
        ffglex::StartedCompiles started;
        ASSERT_TRUE(s.Compile(kVS, kFS));
        EXPECT_TRUE(s.IsPending());
        // Sent once the program is linked, not lost; the last value of a name wins.
        s.Set("tint", 0.0f, 0.0f, 0.0f, 0.0f);
        s.Set("tint", 1.0f, 0.5f, 1.0f, 1.0f);
    });
    const std::vector<float> px = drawWith(s);
    EXPECT_FALSE(s.IsPending());
    EXPECT_TRUE(s.IsLinkDone());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const float* p = &px[static_cast<size_t>((y * 4 + x) * 4)];
            EXPECT_NEAR(p[0], (static_cast<float>(x) + 0.5f) / 4.0f, 1e-3f) << x << "," << y;
            EXPECT_NEAR(p[1], 0.5f * (static_cast<float>(y) + 0.5f) / 2.0f, 1e-3f) << x << "," << y;
            EXPECT_NEAR(p[3], 1.0f, 1e-3f);
        }
    guard.around("release", [&] { s.FreeGLResources(); });
}

TEST_F(StartedCompile, AFailureShowsWhereFirstNeededWithItsLog) {
    const struct {
        const char* vs;
        const char* fs;
        const char* prefix;
    } cases[] = {
        {"#version 410 core\nvoid main() { gl_Position = vec4(1; }\n", kFS, "Vertex Shader error: "},
        {kVS, "#version 410 core\nout vec4 c;\nvoid main() { c = undefinedThing; }\n", "Fragment Shader error: "},
        // Both stages compile; only the link fails.
        {"#version 410 core\nout vec2 other;\nvoid main() { other = vec2(0.0); gl_Position = vec4(0.0); }\n",
         "#version 410 core\nin vec3 other;\nout vec4 c;\nvoid main() { c = vec4(other, 1.0); }\n",
         "Fragment Shader error: "},
    };
    const std::size_t entries = ffglex::programTableSize();
    for (const auto& c : cases) {
        ffglex::FFGLShader s, second;
        bool ok = false;
        testing::internal::CaptureStdout();
        guard.around("start", [&] {
            ffglex::StartedCompiles started;
            ok = s.Compile(c.vs, c.fs);
            // A second holder of the same texts shares the pending program.
            EXPECT_TRUE(second.Compile(c.vs, c.fs));
            s.Set("tint", 1.0f);
        });
        const std::string before = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << "started, not yet known to fail";
        EXPECT_TRUE(before.empty()) << before;
        testing::internal::CaptureStdout();
        bool ready = true;
        GLuint name = 1;
        guard.around("first use", [&] {
            ready = s.IsReady();
            name = s.GetGLID();
        });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ready);
        EXPECT_EQ(name, 0u);
        EXPECT_EQ(out.rfind(c.prefix, 0), 0u) << out;
        EXPECT_GT(out.size(), std::strlen(c.prefix) + 2) << "the GL log is missing";
        // The other holder learns it without a second log.
        testing::internal::CaptureStdout();
        guard.around("second holder", [&] { EXPECT_FALSE(second.IsReady()); });
        EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
        guard.around("release", [&] {
            s.FreeGLResources();
            second.FreeGLResources();
        });
        EXPECT_EQ(ffglex::programTableSize(), entries);
    }
}

TEST_F(StartedCompile, APendingProgramLetGoUnwaitedLeavesNothing) {
    constexpr int kPrograms = 6;
    GLuint names[kPrograms] = {};
    const GLuint firstShader = glCreateShader(GL_VERTEX_SHADER);
    glDeleteShader(firstShader);
    {
        ffglex::FFGLShader s[kPrograms];
        guard.around("start", [&] {
            ffglex::StartedCompiles started;
            for (int i = 0; i < kPrograms; ++i) {
                // Texts of their own: no sharing.
                const std::string fs = std::string(kFS) + "// " + std::to_string(i) + "\n";
                ASSERT_TRUE(s[i].Compile(kVS, fs));
                EXPECT_TRUE(s[i].IsPending());
                s[i].Set("tint", 1.0f, 1.0f, 1.0f, 1.0f);
            }
        });
        // Half are used, half never are.
        for (int i = 0; i < kPrograms; i += 2) names[i] = s[i].GetGLID();
        guard.around("release", [&] {
            for (ffglex::FFGLShader& p : s) p.FreeGLResources();
        });
    }
    for (int i = 0; i < kPrograms; i += 2) {
        ASSERT_NE(names[i], 0u);
        EXPECT_EQ(glIsProgram(names[i]), GL_FALSE) << i;
    }
    // No shader object of the started stages stays behind either.
    GLint count = 0;
    const GLuint probe = glCreateShader(GL_VERTEX_SHADER);
    for (GLuint n = firstShader; n < probe; ++n) count += glIsShader(n) == GL_TRUE ? 1 : 0;
    glDeleteShader(probe);
    EXPECT_EQ(count, 0);
}

TEST_F(StartedCompile, OffTheCompileWaitsAsOutsideTheScope) {
    ffglex::allowParallelCompiles(false);
    ffglex::FFGLShader s;
    const std::string fs = std::string(kFS) + "// waited\n";
    guard.around("compile", [&] {
        ffglex::StartedCompiles started;
        ASSERT_TRUE(s.Compile(kVS, fs));
    });
    EXPECT_FALSE(s.IsPending());
    guard.around("release", [&] { s.FreeGLResources(); });
    // And outside any scope the driver's threads are never used.
    ffglex::allowParallelCompiles(true);
    guard.around("compile", [&] { ASSERT_TRUE(s.Compile(kVS, fs)); });
    EXPECT_FALSE(s.IsPending());
    guard.around("release", [&] { s.FreeGLResources(); });
}

}  // namespace
