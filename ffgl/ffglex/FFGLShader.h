// A linked program from vertex, optional geometry and fragment text.
// Identical texts on one GL context share one program (see ProgramTable).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "GL.h"
#include "ProgramTable.h"

namespace ffglex {

class FFGLShader {
public:
    FFGLShader() = default;
    ~FFGLShader() = default;  // the program is released in the GL clean-up
    FFGLShader(const FFGLShader&) = delete;
    FFGLShader& operator=(const FFGLShader&) = delete;

    // Compiles and links on the current context. A failure prints the log
    // (see logShaderError) and returns false. Compiling again releases first.
    // Inside a StartedCompiles scope, where the driver links on threads of its
    // own, the program is only started here (true): it is waited for where it
    // is first needed (IsReady,
    // GetGLID, a uniform's location), and a failure shows there, logged, as
    // a program of 0. Values set before then are sent once it is linked.
    bool Compile(const std::string& vertexText, const std::string& fragmentText);
    bool Compile(const std::string& vertexText, const std::string& geometryText, const std::string& fragmentText);
    bool IsReady() const { return finish(); }
    GLuint GetGLID() const { return finish() ? share_.program : 0; }
    // Whether the program is linked (or failed) without waiting for it.
    bool IsLinkDone() const { return programDone(share_); }
    bool IsPending() const { return share_.pending; }
    void FreeGLResources();

    // Uniform locations are looked up once per name and kept; unknown names
    // (absent or optimised away) are ignored.
    GLint GetUniformLocation(const char* name);
    void Set(const char* name, int value);
    void Set(const char* name, float value);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z);
    void Set(const char* name, float x, float y, float z, float w);

private:
    // A value set while the program was pending, sent once it is linked.
    struct Queued {
        std::string name;
        int kind;
        int count;
        uint32_t bits[4];
    };
    bool finish() const;
    void send(const char* name, int kind, int count, const uint32_t* bits);

    // A pending share is finished by the first use, which may be a const one.
    mutable ProgramShare share_;
    mutable std::vector<Queued> queued_;
    std::unordered_map<std::string, GLint> locations_;
};

// "Vertex Shader error: " and friends, with the GL log, to the debugger
// output and the standard output.
void logShaderError(const char* prefix, const std::string& log);

}  // namespace ffglex
